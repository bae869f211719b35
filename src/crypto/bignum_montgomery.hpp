// SPDX-License-Identifier: Apache-2.0
// Modular exponentiation in Montgomery form for the 32-bit limb path.
#pragma once

#include <codesign/crypto.h>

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

} // namespace cs::bn
