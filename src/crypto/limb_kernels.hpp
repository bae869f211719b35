// The two row operations that carry almost all of the multiplication and reduction work.
// Portable loops on 128-bit products, and on x86-64 processors with BMI2 and ADX a version
// that keeps the product carries and the accumulation carries in two separate flag chains.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cs::bn {

using limb = uint64_t;

// r[0..n) += a[0..n) * b; returns the carry limb.
limb addmul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept;
// r[0..n) -= a[0..n) * b; returns the borrow limb.
limb submul_1(limb *r, const limb *a, std::size_t n, limb b) noexcept;

// For tests: true runs the portable loops even where the processor offers the faster ones.
void force_portable_kernels(bool on) noexcept;

} // namespace cs::bn
