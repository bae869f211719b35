// SPDX-License-Identifier: Apache-2.0
// Hexadecimal text of byte strings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cstool {

// Two lower-case digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// How much freedom the text has.
enum class HexSyntax {
    strict,  // digits only, an even number of them
    lenient, // an optional 0x prefix; white space and ':' between bytes are ignored
};

// The bytes the digits spell, or nothing when the text is not hexadecimal in that syntax.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text, HexSyntax syntax = HexSyntax::strict);

} // namespace cstool
