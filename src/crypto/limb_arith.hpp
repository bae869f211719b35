// Arithmetic on 64-bit limbs, least significant first. Number records keep 32-bit digits; the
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

using dlimb = unsigned __int128;

inline constexpr limb hi(dlimb x) noexcept { return static_cast<limb>(x >> 64); }
inline constexpr limb lo(dlimb x) noexcept { return static_cast<limb>(x); }

// Zeroes out_limbs limbs, then places count digits from digit position offset (0 or 1) on.
inline void load_limbs(limb *out, std::size_t out_limbs, const uint32_t *digits, std::size_t count,
                       std::size_t offset) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        // A digit array is a limb array byte for byte.
        const std::size_t used = (count + offset + 1) / 2;
        std::memset(out + used, 0, (out_limbs - used) * sizeof(limb));
        if (used != 0) {
            out[0] = 0;
            out[used - 1] = 0;
        }
        std::memcpy(reinterpret_cast<unsigned char *>(out) + offset * sizeof(uint32_t), digits,
                    count * sizeof(uint32_t));
    } else {
        std::memset(out, 0, out_limbs * sizeof(limb));
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t pos = j + offset;
            out[pos / 2] |= limb{digits[j]} << (32 * (pos % 2));
        }
    }
}

// Writes the low count digits of the limbs.
inline void store_digits(uint32_t *digits, const limb *in, std::size_t count) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(digits, in, count * sizeof(uint32_t));
    } else {
        for (std::size_t j = 0; j < count; ++j) {
            digits[j] = static_cast<uint32_t>(in[j / 2] >> (32 * (j % 2)));
        }
    }
}

// Clears scratch storage in a way the compiler cannot drop.
inline void wipe(void *p, std::size_t size) noexcept {
    std::memset(p, 0, size);
    asm volatile("" : : "r"(p) : "memory");
}

// r[0..n) += a[0..n); returns the carry bit.
inline limb add_n(limb *r, const limb *a, std::size_t n) noexcept {
    limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb t = static_cast<dlimb>(r[i]) + a[i] + carry;
        r[i] = lo(t);
        carry = hi(t);
    }
    return carry;
}

// r[0..n) -= a[0..n); returns the borrow bit.
inline limb sub_n(limb *r, const limb *a, std::size_t n) noexcept {
    limb borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const limb x = r[i];
        const limb y = a[i] + borrow;
        const limb carry_in = y < borrow ? 1 : 0;
        r[i] = x - y;
        borrow = (x < y ? 1 : 0) | carry_in;
    }
    return borrow;
}

// -1, 0 or 1 as a[0..n) is below, equal to or above b[0..n).
inline int compare_n(const limb *a, const limb *b, std::size_t n) noexcept {
    for (std::size_t i = n; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

// p[0..na+nb) = a[0..na) * b[0..nb), schoolbook, row by row.
inline void multiply_limbs(limb *p, const limb *a, std::size_t na, const limb *b, std::size_t nb) noexcept {
    std::memset(p, 0, (na + nb) * sizeof(limb));
    for (std::size_t i = 0; i < na; ++i) {
        const limb carry = addmul_1(p + i, b, nb, a[i]);
        CS_BN_CHECK(p[i + nb] == 0, "product->n[i+j] == 0");
        p[i + nb] = carry;
    }
}

// p[0..2n) = a[0..n)^2: each cross product once, doubled, plus the squares of the limbs.
inline void square_limbs(limb *p, const limb *a, std::size_t n) noexcept {
    std::memset(p, 0, 2 * n * sizeof(limb));
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const limb carry = addmul_1(p + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
        CS_BN_CHECK(p[n + i] == 0, "product->n[i+j] == 0");
        p[n + i] = carry;
    }
    limb top = 0;
    for (std::size_t i = 0; i < 2 * n; ++i) {
        const limb x = p[i];
        p[i] = (x << 1) | top;
        top = x >> 63;
    }
    limb carry = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb sq = static_cast<dlimb>(a[i]) * a[i];
        const dlimb low = static_cast<dlimb>(p[2 * i]) + lo(sq) + carry;
        p[2 * i] = lo(low);
        const dlimb high = static_cast<dlimb>(p[2 * i + 1]) + hi(sq) + hi(low);
        p[2 * i + 1] = lo(high);
        carry = hi(high);
    }
}

// Division by invariant divisors with a precomputed reciprocal instead of a hardware division
// (Moller and Granlund, "Improved division by invariant integers", IEEE Trans. Computers, 2011).

// floor((2^128 - 1) / d) - 2^64 for a normalised d (top bit set).
inline limb reciprocal_word(limb d) noexcept {
    return lo(((static_cast<dlimb>(~d) << 64) | ~limb{0}) / d);
}

// Divides three-limb numbers by the normalised two-limb divisor d1 d0 (top bit of d1 set).
class Divisor3by2 {
public:
    Divisor3by2(limb d1, limb d0) noexcept : d1_(d1), d0_(d0), d_((static_cast<dlimb>(d1) << 64) | d0) {
        // floor((2^192 - 1) / (d1 * 2^64 + d0)) - 2^64, from the reciprocal of d1.
        limb v = reciprocal_word(d1);
        limb p = d1 * v + d0;
        if (p < d0) {
            --v;
            if (p >= d1) {
                --v;
                p -= d1;
            }
            p -= d1;
        }
        const dlimb t = static_cast<dlimb>(v) * d0;
        p += hi(t);
        if (p < hi(t)) {
            --v;
            if (p > d1 || (p == d1 && lo(t) >= d0)) {
                --v;
            }
        }
        v_ = v;
    }

    // floor((u2 * 2^128 + u1 * 2^64 + u0) / (d1 * 2^64 + d0)) for u2 u1 below d1 d0.
    [[nodiscard]] limb quotient(limb u2, limb u1, limb u0) const noexcept {
        const dlimb qq = static_cast<dlimb>(v_) * u2 + ((static_cast<dlimb>(u2) << 64) | u1);
        limb q1 = hi(qq);
        const limb q0 = lo(qq);
        const limb r1 = u1 - q1 * d1_;
        dlimb r = ((static_cast<dlimb>(r1) << 64) | u0) - static_cast<dlimb>(d0_) * q1 - d_;
        ++q1;
        // Taken about half the time: without a branch, so without mispredictions.
        const limb adjust = limb{0} - static_cast<limb>(hi(r) >= q0);
        q1 += adjust;
        r += d_ & ((static_cast<dlimb>(adjust) << 64) | adjust);
        if (r >= d_) [[unlikely]] {
            ++q1;
        }
        return q1;
    }

private:
    limb d1_, d0_;
    dlimb d_;
    limb v_ = 0;
};

} // namespace cs::bn
