// SPDX-License-Identifier: Apache-2.0
// Schoolbook multiplication, with a dedicated squaring when both operands are one record.
#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

using namespace cs::bn;

namespace {

template <class L>
inline constexpr std::size_t kMaxLimbs = limbs_for<L>(kMaxDigits);

// product = a * b for non-zero a and b whose digit counts add up to at most 128.
template <class L>
void multiply(RsaLibBigNum *product, const RsaLibBigNum *a, const RsaLibBigNum *b) noexcept {
    const auto na = static_cast<std::size_t>(a->num_digits);
    const auto nb = static_cast<std::size_t>(b->num_digits);
    L x[kMaxLimbs<L>];
    L y[kMaxLimbs<L>];
    L p[kMaxLimbs<L>];
    const std::size_t la = limbs_for<L>(na);
    const std::size_t lb = limbs_for<L>(nb);
    load_limbs(x, la, a->n, na, 0);
    if (a == b) {
        square_limbs(p, x, la);
    } else {
        load_limbs(y, lb, b->n, nb, 0);
        multiply_limbs(p, x, la, y, lb);
    }
    store_digits(product->n, p, na + nb);
    product->num_digits = static_cast<int32_t>(na + nb);
    normalize(product);
    wipe(x, la * sizeof(L));
    wipe(y, lb * sizeof(L));
    wipe(p, (la + lb) * sizeof(L));
}

} // namespace

extern "C" {

// A new record with a * b (a is released); needs count(a) + count(b) + 1 <= 129.
RsaLibBigNum *RsaLibBigNumMultiply(RsaLibBigNum *a, const RsaLibBigNum *b) {
    if (a == nullptr) {
        return nullptr;
    }
    if (b == nullptr || a->num_digits + b->num_digits + 1 > kMaxDigits) {
        return fail_consuming(a);
    }
    RsaLibBigNum *product = take_record();
    if (product == nullptr) {
        return fail_consuming(a);
    }
    if (a->num_digits != 0 && b->num_digits != 0) {
        with_limbs([&](auto limb) { multiply<decltype(limb)>(product, a, b); });
    }
    release_record(a);
    return product;
}

} // extern "C"
