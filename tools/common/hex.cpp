// SPDX-License-Identifier: Apache-2.0
#include "tools/common/hex.hpp"

namespace cstool {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':'; }

} // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// Empty text gives an empty vector, not nullopt. Lenient "0x1a:2b" loses its prefix, then yields
// 0x1a, skips ':' and yields 0x2b.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text, HexSyntax syntax) {
    const bool lenient = syntax == HexSyntax::lenient;
    if (lenient && text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (i < text.size()) {
        // Separators are skipped just where a pair would start; in "1 a" the blank falls on the
        // second digit and the text is refused.
        if (lenient && separator(text[i])) {
            ++i;
            continue;
        }
        // A single digit is left over, so the count was odd.
        if (i + 1 >= text.size()) return std::nullopt;
        const int hi = digit_value(text[i]);
        const int lo = digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

} // namespace cstool
