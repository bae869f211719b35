// SPDX-License-Identifier: Apache-2.0
// Key versions, as envelopes and key records carry them: one capital letter, 'A' the oldest.
#pragma once

#include <cstdint>

namespace cs::key_version {

inline constexpr std::uint8_t kFirst = 'A';
inline constexpr std::uint8_t kLast = 'Z';

[[nodiscard]] constexpr bool valid(std::uint8_t version) noexcept { return version >= kFirst && version <= kLast; }

} // namespace cs::key_version
