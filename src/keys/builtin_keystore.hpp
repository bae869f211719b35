// SPDX-License-Identifier: Apache-2.0
// The key storage images built into the library, as bounded views.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace cs {

// The built-in image of storage type 0 (primary), 1 (revocation) or 2 (backup); none otherwise.
std::optional<std::span<const uint8_t>> builtin_image(uint32_t storage_type) noexcept;

} // namespace cs
