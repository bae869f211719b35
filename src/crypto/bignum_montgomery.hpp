// SPDX-License-Identifier: Apache-2.0
// Modular exponentiation in Montgomery form, on 32-bit and on 64-bit limbs.
#pragma once

#include "crypto/limb_kernels.hpp"

#include <codesign/crypto.h>

#include <bit>
#include <cstddef>
#include <cstdint>

namespace cs::bn {

// The largest modulus the Montgomery exponentiation takes, in digits.
inline constexpr int32_t kMontgomeryMaxDigits = 64;

// True when montgomery_exp computes base^e mod m: m odd, above 1 and at most 64 digits long, base
// below m, e at least 2.
bool montgomery_applies(const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m) noexcept;

// base^e mod m for arguments that montgomery_applies accepts, engine built from m: writes the
// result to out[0..k), k the digit count of m, and returns its digit count in normal form.
int32_t montgomery_exp(uint32_t *out, const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m,
                       const RsaLibModEngine &engine) noexcept;

#if CS_BN_HAVE_64BIT_LIMBS
// The same on 64-bit limbs.
int32_t montgomery_exp_64(uint32_t *out, const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m,
                          const RsaLibModEngine &engine) noexcept;
#endif

// The square-and-multiply walk both limb widths share: left to right from below the top set bit
// of e, square() for every bit and multiply(last) for every set bit, last for e's lowest bit
// (whose multiplication takes the base in ordinary form). Gives true when the value is still in
// Montgomery form afterwards (e even).
template <class Square, class Multiply>
bool montgomery_walk(const RsaLibBigNum &e, Square &&square, Multiply &&multiply) {
    bool montgomery_form = true;
    const int32_t top = e.num_digits - 1;
    for (int32_t digit = top; digit >= 0; --digit) {
        const uint32_t bits = e.n[digit];
        const int first = digit == top ? 30 - std::countl_zero(bits) : 31;
        for (int bit = first; bit >= 0; --bit) {
            square();
            if (((bits >> bit) & 1U) != 0) {
                const bool last = digit == 0 && bit == 0;
                multiply(last);
                montgomery_form = !last;
            }
        }
    }
    return montgomery_form;
}

// The digit count of digits[0..count) in normal form.
inline int32_t significant_digits(const uint32_t *digits, int32_t count) noexcept {
    while (count > 0 && digits[count - 1] == 0) {
        --count;
    }
    return count;
}

} // namespace cs::bn
