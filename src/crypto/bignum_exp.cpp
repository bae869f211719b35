// Modular exponentiation: left-to-right binary square-and-multiply, reducing every product.
#include "crypto/bignum_check.hpp"
#include "crypto/bignum_pool.hpp"

#include <bit>

using namespace cs::bn;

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
