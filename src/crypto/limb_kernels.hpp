// The two row operations that carry almost all of the multiplication and reduction work.
// Portable loops on 128-bit products, and on x86-64 processors with BMI2 and ADX a version
// that keeps the product carries and the accumulation carries in two separate flag chains.
// Every version computes exactly the same limbs and carries.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CS_BN_HAVE_ADX_KERNELS 1
#else
#define CS_BN_HAVE_ADX_KERNELS 0
#endif

namespace cs::bn {

using limb = uint64_t;

namespace detail {

using dlimb = unsigned __int128;

inline limb addmul_portable(limb *r, const limb *a, std::size_t n, limb b, limb carry) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb t = static_cast<dlimb>(a[i]) * b + r[i] + carry;
        r[i] = static_cast<limb>(t);
        carry = static_cast<limb>(t >> 64);
    }
    return carry;
}

inline limb submul_portable(limb *r, const limb *a, std::size_t n, limb b, limb borrow) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const dlimb p = static_cast<dlimb>(a[i]) * b + borrow;
        const auto low = static_cast<limb>(p);
        const limb x = r[i];
        r[i] = x - low;
        borrow = static_cast<limb>(p >> 64) + (x < low ? 1 : 0);
    }
    return borrow;
}

#if CS_BN_HAVE_ADX_KERNELS
// Set when the processor has BMI2 and ADX (and tests have not asked for the portable loops).
extern bool g_use_adx;
// The row operations below for n >= 1 limbs.
limb addmul_adx(limb *r, const limb *a, std::size_t n, limb b) noexcept;
limb submul_adx(limb *r, const limb *a, std::size_t n, limb b) noexcept;
#endif

} // namespace detail

// r[0..n) += a[0..n) * b; returns the carry limb.
inline limb addmul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    if (detail::g_use_adx && n != 0) {
        return detail::addmul_adx(r, a, n, b);
    }
#endif
    return detail::addmul_portable(r, a, n, b, 0);
}

// r[0..n) -= a[0..n) * b; returns the borrow limb.
inline limb submul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept {
#if CS_BN_HAVE_ADX_KERNELS
    if (detail::g_use_adx && n != 0) {
        return detail::submul_adx(r, a, n, b);
    }
#endif
    return detail::submul_portable(r, a, n, b, 0);
}

// For tests: true runs the portable loops even where the processor offers the faster ones.
void force_portable_kernels(bool on) noexcept;

} // namespace cs::bn
