// Schoolbook multiplication, with a dedicated squaring when both operands are one record.
#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

using namespace cs::bn;

namespace {

constexpr std::size_t kMaxLimbs = (kMaxDigits + 1) / 2; // 65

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
    const auto na = static_cast<std::size_t>(a->num_digits);
    const auto nb = static_cast<std::size_t>(b->num_digits);
    if (na != 0 && nb != 0) {
        limb x[kMaxLimbs];
        limb y[kMaxLimbs];
        limb p[kMaxLimbs];
        const std::size_t la = (na + 1) / 2;
        const std::size_t lb = (nb + 1) / 2;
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
        wipe(x, la * sizeof(limb));
        wipe(y, lb * sizeof(limb));
        wipe(p, (la + lb) * sizeof(limb));
    }
    release_record(a);
    return product;
}

} // extern "C"
