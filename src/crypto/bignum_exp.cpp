// SPDX-License-Identifier: Apache-2.0
// Modular exponentiation: left-to-right binary square-and-multiply, reducing every product.
#include "crypto/bignum_check.hpp"
#include "crypto/bignum_montgomery.hpp"
#include "crypto/bignum_pool.hpp"
#include "crypto/limb_kernels.hpp"

#include <bit>
#include <utility>

using namespace cs::bn;

namespace {

bool uses_montgomery(const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m) noexcept {
    return !detail::g_exp_by_division && montgomery_applies(base, e, m);
}

// The multiplications of the square-and-multiply walk over e: one squaring per bit below the top
// one, one product per set bit below it.
uint64_t walk_products(const RsaLibBigNum &e) noexcept {
    uint64_t ones = 0;
    for (int32_t i = 0; i < e.num_digits; ++i) {
        ones += static_cast<uint64_t>(std::popcount(e.n[i]));
    }
    const uint64_t bits = 32 * static_cast<uint64_t>(e.num_digits) - static_cast<uint64_t>(std::countl_zero(e.n[e.num_digits - 1]));
    return (bits - 1) + (ones - 1);
}

// base^e mod m in Montgomery form, leaving the pool exactly as the walk of RsaLibBigNumExp does:
// each of its products takes a record and releases the one before, so the result ends in r or in
// the record taken after it (product) as the count of products is even or odd.
RsaLibBigNum *montgomery(RsaLibBigNum *r, RsaLibBigNum *product, RsaLibBigNum *base, const RsaLibBigNum &e,
                         const RsaLibBigNum &m, RsaLibModEngine &engine) noexcept {
    RsaLibBigNum *result = r;
    RsaLibBigNum *other = product;
    if (walk_products(e) % 2 != 0) {
        std::swap(result, other);
    }
    result->num_digits = with_limbs([&](auto limb) {
#if CS_BN_HAVE_64BIT_LIMBS
        if constexpr (sizeof(limb) == sizeof(uint64_t)) {
            return montgomery_exp_64(result->n, *base, e, m, engine);
        }
#endif
        return montgomery_exp(result->n, *base, e, m, engine);
    });
    release_record(other);
    RsaLibBigNumDestructModEngine(&engine);
    release_record(base);
    return result;
}

} // namespace

extern "C" {

// A new record with base^e mod m. base is released on every outcome except a null base or e;
// e and m are only read. The first squaring is the first reduction of base, so e = 1 gives an
// unreduced copy of base.
RsaLibBigNum *RsaLibBigNumExp(RsaLibBigNum *base, const RsaLibBigNum *e, const RsaLibBigNum *m) {
    if (base == nullptr || e == nullptr) {
        return nullptr;
    }
    RsaLibModEngine engine;
    if (RsaLibBigNumInitModEngine(&engine, m) == 0) {
        return fail_consuming(base);
    }
    RsaLibBigNum *r = RsaLibBigNumCopy(base);
    if (e->num_digits <= 0) {
        release_record(r);
        RsaLibBigNumDestructModEngine(&engine);
        return fail_consuming(base);
    }
    const uint32_t d = e->n[e->num_digits - 1];
    CS_BN_CHECK(d, "d");
    const int top_bit = 31 - std::countl_zero(d);
    if (r != nullptr && uses_montgomery(*base, *e, *m)) {
        // Without a record for the walk's products, the walk below fails as it always has.
        if (RsaLibBigNum *product = take_record(); product != nullptr) {
            return montgomery(r, product, base, *e, *m, engine);
        }
    }
    // Bits below the top set bit of the top digit, then every bit of each lower digit.
    for (int32_t digit = e->num_digits - 1; digit >= 0 && r != nullptr; --digit) {
        const uint32_t bits = e->n[digit];
        for (int bit = digit == e->num_digits - 1 ? top_bit - 1 : 31; bit >= 0 && r != nullptr; --bit) {
            r = RsaLibBigNumModEngine(RsaLibBigNumMultiply(r, r), &engine);
            if (((bits >> bit) & 1U) != 0) {
                r = RsaLibBigNumModEngine(RsaLibBigNumMultiply(r, base), &engine);
            }
        }
    }
    RsaLibBigNumDestructModEngine(&engine);
    release_record(base);
    return r;
}

} // extern "C"
