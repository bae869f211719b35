// SPDX-License-Identifier: Apache-2.0
// Signature algorithm identifiers, as key records and envelopes carry them.
#pragma once

#include <cstdint>

namespace cs::algorithm {

inline constexpr std::uint8_t kRsa = 1;
inline constexpr std::uint8_t kLdwm = 3;

} // namespace cs::algorithm
