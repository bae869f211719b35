// SPDX-License-Identifier: Apache-2.0
// Arithmetic on limbs of type L (uint32_t, or uint64_t where the compiler has 128-bit products),
// least significant first. Number records keep 32-bit digits; with 64-bit limbs the
// multiplication and reduction loops read each pair of digits as one limb, which needs a quarter
// of the digit products and changes no result.
#pragma once

#include "crypto/bignum_check.hpp"
#include "crypto/limb_kernels.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cs::bn {

template <class L>
inline constexpr std::size_t kDigitsPerLimb = sizeof(L) / sizeof(uint32_t);

// Limbs needed for count digits starting at digit position offset.
template <class L>
inline constexpr std::size_t limbs_for(std::size_t count, std::size_t offset = 0) noexcept {
    return (count + offset + kDigitsPerLimb<L> - 1) / kDigitsPerLimb<L>;
}

template <class L>
inline constexpr L hi(wide_t<L> x) noexcept {
    return static_cast<L>(x >> kLimbBits<L>);
}
template <class L>
inline constexpr L lo(wide_t<L> x) noexcept {
    return static_cast<L>(x);
}

// Zeroes out_limbs limbs, then places count digits from digit position offset on (offset below
// the digits per limb).
template <class L>
inline void load_limbs(L *out, std::size_t out_limbs, const uint32_t *digits, std::size_t count,
                       std::size_t offset) noexcept {
    if constexpr (std::endian::native == std::endian::little || sizeof(L) == sizeof(uint32_t)) {
        // A digit array is a limb array byte for byte.
        const std::size_t used = limbs_for<L>(count, offset);
        std::memset(out + used, 0, (out_limbs - used) * sizeof(L));
        if (used != 0) {
            out[0] = 0;
            out[used - 1] = 0;
        }
        std::memcpy(reinterpret_cast<unsigned char *>(out) + offset * sizeof(uint32_t), digits,
                    count * sizeof(uint32_t));
    } else {
        std::memset(out, 0, out_limbs * sizeof(L));
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t pos = j + offset;
            out[pos / kDigitsPerLimb<L>] |= L{digits[j]} << (32 * (pos % kDigitsPerLimb<L>));
        }
    }
}

// Writes the low count digits of the limbs.
template <class L>
inline void store_digits(uint32_t *digits, const L *in, std::size_t count) noexcept {
    if constexpr (std::endian::native == std::endian::little || sizeof(L) == sizeof(uint32_t)) {
        std::memcpy(digits, in, count * sizeof(uint32_t));
    } else {
        for (std::size_t j = 0; j < count; ++j) {
            digits[j] = static_cast<uint32_t>(in[j / kDigitsPerLimb<L>] >> (32 * (j % kDigitsPerLimb<L>)));
        }
    }
}

// Clears scratch storage in a way the compiler cannot drop.
inline void wipe(void *p, std::size_t size) noexcept {
    std::memset(p, 0, size);
    asm volatile("" : : "r"(p) : "memory");
}

// r[0..n) += a[0..n); returns the carry bit.
template <class L>
inline L add_n(L *r, const L *a, std::size_t n) noexcept {
    using W = wide_t<L>;
    L carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const W t = static_cast<W>(r[i]) + a[i] + carry;
        r[i] = lo<L>(t);
        carry = hi<L>(t);
    }
    return carry;
}

// r[0..n) -= a[0..n); returns the borrow bit.
template <class L>
inline L sub_n(L *r, const L *a, std::size_t n) noexcept {
    L borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const L x = r[i];
        const L y = a[i] + borrow;
        const L carry_in = y < borrow ? 1 : 0;
        r[i] = x - y;
        borrow = (x < y ? 1 : 0) | carry_in;
    }
    return borrow;
}

// -1, 0 or 1 as a[0..n) is below, equal to or above b[0..n).
template <class L>
inline int compare_n(const L *a, const L *b, std::size_t n) noexcept {
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

// p[0..na+nb) = a[0..na) * b[0..nb), schoolbook, row by row.
template <class L>
inline void multiply_limbs(L *p, const L *a, std::size_t na, const L *b, std::size_t nb) noexcept {
    std::memset(p, 0, (na + nb) * sizeof(L));
    for (std::size_t i = 0; i < na; ++i) {
        const L carry = addmul_1(p + i, b, nb, a[i]);
        CS_BN_CHECK(p[i + nb] == 0, "product->n[i+j] == 0");
        p[i + nb] = carry;
    }
}

// p[0..2n) = a[0..n)^2: each cross product once, doubled, plus the squares of the limbs.
template <class L>
inline void square_limbs(L *p, const L *a, std::size_t n) noexcept {
    std::memset(p, 0, 2 * n * sizeof(L));
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const L carry = addmul_1(p + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
        CS_BN_CHECK(p[n + i] == 0, "product->n[i+j] == 0");
        p[n + i] = carry;
    }
    add_doubled_squares(p, a, n);
}

// Division by invariant divisors with a precomputed reciprocal instead of a hardware division
// (Moller and Granlund, "Improved division by invariant integers", IEEE Trans. Computers, 2011).
// B below is 2^bits for limbs of that many bits.

// floor((B^2 - 1) / d) - B for a normalised d (top bit set).
template <class L>
inline L reciprocal_word(L d) noexcept {
    using W = wide_t<L>;
    return lo<L>(((static_cast<W>(static_cast<L>(~d)) << kLimbBits<L>) | static_cast<L>(~L{0})) / d);
}

// Divides three-limb numbers by the normalised two-limb divisor d1 d0 (top bit of d1 set).
template <class L>
class Divisor3by2 {
    using W = wide_t<L>;

public:
    Divisor3by2(L d1, L d0) noexcept : d1_(d1), d0_(d0), d_((static_cast<W>(d1) << kLimbBits<L>) | d0) {
        // floor((B^3 - 1) / (d1 * B + d0)) - B, from the reciprocal of d1.
        L v = reciprocal_word(d1);
        L p = d1 * v + d0;
        if (p < d0) {
            --v;
            if (p >= d1) {
                --v;
                p -= d1;
            }
            p -= d1;
        }
        const W t = static_cast<W>(v) * d0;
        p += hi<L>(t);
        if (p < hi<L>(t)) {
            --v;
            if (p > d1 || (p == d1 && lo<L>(t) >= d0)) {
                --v;
            }
        }
        v_ = v;
    }

    // floor((u2 * B^2 + u1 * B + u0) / (d1 * B + d0)) for u2 u1 below d1 d0.
    [[nodiscard]] L quotient(L u2, L u1, L u0) const noexcept {
        const W qq = static_cast<W>(v_) * u2 + ((static_cast<W>(u2) << kLimbBits<L>) | u1);
        L q1 = hi<L>(qq);
        const L q0 = lo<L>(qq);
        const L r1 = u1 - q1 * d1_;
        W r = ((static_cast<W>(r1) << kLimbBits<L>) | u0) - static_cast<W>(d0_) * q1 - d_;
        ++q1;
        // Taken about half the time: without a branch, so without mispredictions.
        const L adjust = L{0} - static_cast<L>(hi<L>(r) >= q0);
        q1 += adjust;
        r += d_ & ((static_cast<W>(adjust) << kLimbBits<L>) | adjust);
        if (r >= d_) [[unlikely]] {
            ++q1;
        }
        return q1;
    }

private:
    L d1_, d0_;
    W d_;
    L v_ = 0;
};

} // namespace cs::bn
