// SPDX-License-Identifier: Apache-2.0
// The base64 decoder of signed-hash verification. It never rejects a character: anything
// outside the alphabet ('=' and white space included) counts as six zero bits.
#include <codesign/verify.h>

#include <array>
#include <cstdint>

namespace {

constexpr std::array<std::uint8_t, 256> make_values() {
    std::array<std::uint8_t, 256> values{};
    for (int i = 0; i < 26; ++i) {
        values['A' + i] = static_cast<std::uint8_t>(i);
        values['a' + i] = static_cast<std::uint8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) {
        values['0' + i] = static_cast<std::uint8_t>(52 + i);
    }
    values['+'] = 62;
    values['/'] = 63;
    return values;
}

constexpr std::array<std::uint8_t, 256> kValues = make_values();

constexpr unsigned value_of(char c) noexcept { return kValues[static_cast<unsigned char>(c)]; }

struct Layout {
    int full_groups;
    int final_bytes; // 0, 1 or 2
    [[nodiscard]] constexpr int decoded_length() const noexcept { return 3 * full_groups + final_bytes; }
};

// Groups and final bytes as the trailing '=' characters say, judged from the last character.
constexpr Layout layout_of(const char *text, int length) noexcept {
    Layout layout{length / 4, 0};
    if (text[length - 1] == '=') {
        layout.full_groups -= 1;
        layout.final_bytes = length >= 2 && text[length - 2] == '=' ? 1 : 2;
    }
    return layout;
}

} // namespace

extern "C" {

// Writes the decoded bytes at *cursor and advances it; only measures with a null cursor or
// *cursor. Returns the decoded length; nothing is written when it is below 1.
int rvl_map_from_base64(const char *text, int length, uint8_t **cursor) {
    if (text == nullptr || length < 1) {
        return 0;
    }
    const Layout layout = layout_of(text, length);
    const int decoded = layout.decoded_length();
    if (cursor == nullptr || *cursor == nullptr || decoded < 1) {
        return decoded;
    }
    uint8_t *out = *cursor;
    const char *group = text;
    for (int g = 0; g < layout.full_groups; ++g, group += 4) {
        const unsigned a = value_of(group[0]), b = value_of(group[1]), c = value_of(group[2]), d = value_of(group[3]);
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        *out++ = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
        *out++ = static_cast<uint8_t>(((c & 3) << 6) | d);
    }
    if (layout.final_bytes > 0) {
        const unsigned a = value_of(group[0]), b = value_of(group[1]);
        *out++ = static_cast<uint8_t>((a << 2) | (b >> 4));
        if (layout.final_bytes == 2) {
            const unsigned c = value_of(group[2]);
            *out++ = static_cast<uint8_t>(((b & 15) << 4) | (c >> 2));
        }
    }
    *cursor = out;
    return decoded;
}

} // extern "C"
