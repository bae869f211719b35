// SPDX-License-Identifier: Apache-2.0
// The two row operations that carry almost all of the multiplication and reduction work, on
// limbs of either width: 32-bit limbs with 64-bit products, which every C++ compiler has, and
// 64-bit limbs with 128-bit products where the compiler has that type. On x86-64 processors
// with BMI2 and ADX the 64-bit rows also have a version that keeps the product carries and the
// accumulation carries in two separate flag chains. Every version computes exactly the same
// numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SIZEOF_INT128__)
#define CS_BN_HAVE_64BIT_LIMBS 1
#else
#define CS_BN_HAVE_64BIT_LIMBS 0
#endif

#if CS_BN_HAVE_64BIT_LIMBS && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CS_BN_HAVE_ADX_KERNELS 1
#else
#define CS_BN_HAVE_ADX_KERNELS 0
#endif

namespace cs::bn {

// The limb types, and the unsigned type that holds the product of two limbs.
template <class L>
struct LimbTraits;

template <>
struct LimbTraits<uint32_t> {
    using wide = uint64_t;
};

#if CS_BN_HAVE_64BIT_LIMBS
template <>
struct LimbTraits<uint64_t> {
    using wide = unsigned __int128;
};
#endif

template <class L>
using wide_t = typename LimbTraits<L>::wide;

template <class L>
inline constexpr unsigned kLimbBits = 8 * sizeof(L);

namespace detail {

template <class L>
inline L addmul_portable(L *r, const L *a, std::size_t n, L b, L carry) noexcept {
    using W = wide_t<L>;
    for (std::size_t i = 0; i < n; ++i) {
        const W t = static_cast<W>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<L>(t);
        carry = static_cast<L>(t >> kLimbBits<L>);
    }
    return carry;
}

template <class L>
inline L submul_portable(L *r, const L *a, std::size_t n, L b, L borrow) noexcept {
    using W = wide_t<L>;
    for (std::size_t i = 0; i < n; ++i) {
        const W p = static_cast<W>(a[i]) * b + borrow;
        const auto low = static_cast<L>(p);
        const L x = r[i];
        r[i] = x - low;
        borrow = static_cast<L>(p >> kLimbBits<L>) + (x < low ? 1 : 0);
    }
    return borrow;
}

// p[0..2n) = 2 p + the squares of a[0..n) (a[i]^2 at limb 2i), for a sum that fits: the last
// step of a squaring, after the cross products. Doubles and adds in one pass.
template <class L>
inline void add_doubled_squares_portable(L *p, const L *a, std::size_t n) noexcept {
    using W = wide_t<L>;
    L top = 0;   // the bit that doubling moves out of the limb below
    L carry = 0; // of the squares' sum
    for (std::size_t i = 0; i < n; ++i) {
        const L x0 = p[2 * i];
        const L x1 = p[2 * i + 1];
        const W sq = static_cast<W>(a[i]) * a[i];
        const W low = static_cast<W>(static_cast<L>(x0 << 1) | top) + static_cast<L>(sq) + carry;
        const W high = static_cast<W>(static_cast<L>(x1 << 1) | (x0 >> (kLimbBits<L> - 1))) +
                       static_cast<L>(sq >> kLimbBits<L>) + static_cast<L>(low >> kLimbBits<L>);
        top = x1 >> (kLimbBits<L> - 1);
        p[2 * i] = static_cast<L>(low);
        p[2 * i + 1] = static_cast<L>(high);
        carry = static_cast<L>(high >> kLimbBits<L>);
    }
}

#if CS_BN_HAVE_ADX_KERNELS
// Set when the processor has BMI2 and ADX (and tests have not asked for the portable loops).
extern bool g_use_adx;
// The row operations below for n >= 1 limbs.
uint64_t addmul_adx(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept;
uint64_t submul_adx(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept;
void add_doubled_squares_adx(uint64_t *p, const uint64_t *a, std::size_t n) noexcept;
#endif

#if CS_BN_HAVE_64BIT_LIMBS
// Set when tests ask for the 32-bit limbs on a build that also has the 64-bit ones.
extern bool g_use_32bit_limbs;
#endif

// Set when tests ask for exponentiation by long division wherever Montgomery form would apply.
extern bool g_exp_by_division;

} // namespace detail

// r[0..n) += a[0..n) * b; returns the carry limb.
inline uint32_t addmul_1(uint32_t *r, const uint32_t *a, std::size_t n, uint32_t b) noexcept {
    return detail::addmul_portable(r, a, n, b, uint32_t{0});
}

// r[0..n) -= a[0..n) * b; returns the borrow limb.
inline uint32_t submul_1(uint32_t *r, const uint32_t *a, std::size_t n, uint32_t b) noexcept {
    return detail::submul_portable(r, a, n, b, uint32_t{0});
}

// r[0..n) -= a[0..n) * b, given complement[i] = ~a[i]; returns the borrow limb. An addition
// row is cheaper than a subtraction row on 32-bit limbs, and r - a*b is r + b*~a + b - b*B^n,
// so the borrow is b less the carry of that addition.
inline uint32_t submul_complement_1(uint32_t *r, const uint32_t *complement, std::size_t n, uint32_t b) noexcept {
    return b - detail::addmul_portable(r, complement, n, b, b);
}

#if CS_BN_HAVE_64BIT_LIMBS
// The 64-bit rows pick the ADX kernel at each call. addmul_1 and submul_1 each spell out their
// own choice: they sit in the innermost loops of multiplication and reduction, and a direct call
// there is what keeps them cheap.
inline uint64_t addmul_1(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    if (detail::g_use_adx && n != 0) {
        return detail::addmul_adx(r, a, n, b);
    }
#endif
    return detail::addmul_portable(r, a, n, b, uint64_t{0});
}

// The same choice as addmul_1's, for subtraction (kept as its own direct call, see there).
inline uint64_t submul_1(uint64_t *r, const uint64_t *a, std::size_t n, uint64_t b) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    if (detail::g_use_adx && n != 0) {
        return detail::submul_adx(r, a, n, b);
    }
#endif
    return detail::submul_portable(r, a, n, b, uint64_t{0});
}
#endif

// p[0..2n) = 2 p + the squares of a[0..n), for a sum that fits in 2n limbs.
inline void add_doubled_squares(uint32_t *p, const uint32_t *a, std::size_t n) noexcept {
    detail::add_doubled_squares_portable(p, a, n);
}

#if CS_BN_HAVE_64BIT_LIMBS
inline void add_doubled_squares(uint64_t *p, const uint64_t *a, std::size_t n) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    if (detail::g_use_adx && n != 0) {
        detail::add_doubled_squares_adx(p, a, n);
        return;
    }
#endif
    detail::add_doubled_squares_portable(p, a, n);
}
#endif

// Calls f with a value of the limb type that multiplication and reduction use: 64-bit limbs
// where the compiler has 128-bit products (unless tests asked for 32-bit ones), else 32-bit.
template <class F>
inline decltype(auto) with_limbs(F &&f) {
#if CS_BN_HAVE_64BIT_LIMBS
    if (!detail::g_use_32bit_limbs) {
        return f(uint64_t{0});
    }
#endif
    return f(uint32_t{0});
}

// For tests: true runs the portable loops even where the processor offers the faster ones.
void force_portable_kernels(bool on) noexcept;
// For tests and benchmarks: true runs multiplication and reduction on 32-bit limbs, as on
// targets whose compiler has no 128-bit type. Nothing changes on those targets themselves.
void force_32bit_limbs(bool on) noexcept;
// For tests and benchmarks: true runs every exponentiation as square-and-multiply with long
// division instead of in Montgomery form.
void force_division_exponentiation(bool on) noexcept;

} // namespace cs::bn
