// SPDX-License-Identifier: Apache-2.0
// The JSON writer's string escaping, byte by byte: which bytes it escapes and how, and where a
// byte of 0x80 and above stops being part of valid UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "tools/common/json.hpp"

namespace {

std::string written(const std::string &bytes) { return cstool::json_string(bytes).text; }

// The byte as its escape \udcXX: how a byte that is not part of valid UTF-8 is written.
std::string lone(unsigned byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return std::string("\\udc") + kDigits[byte >> 4] + kDigits[byte & 15];
}

// Every byte below 0x80 on its own: the quote, the backslash and the controls below 0x20 are
// escaped (line feed, carriage return and tab by their short forms, the rest as \u00XX in lower
// case); everything else, the blank and DEL (0x7f) included, is written as it is.
TEST(JsonWriter, EveryAsciiByte) {
    struct Case {
        unsigned byte;
        const char *text;
    };
    const Case edges[] = {
        {0x00, "\\u0000"}, {0x07, "\\u0007"}, {0x08, "\\u0008"}, {0x09, "\\t"},     {0x0a, "\\n"},
        {0x0b, "\\u000b"}, {0x0c, "\\u000c"}, {0x0d, "\\r"},     {0x0e, "\\u000e"}, {0x1f, "\\u001f"},
        {0x20, " "},       {0x21, "!"},       {0x22, "\\\""},    {0x23, "#"},       {0x2f, "/"},
        {0x5b, "["},       {0x5c, "\\\\"},    {0x5d, "]"},       {0x7e, "~"},       {0x7f, "\x7f"},
    };
    for (const Case &c : edges) {
        EXPECT_EQ(std::string("\"") + c.text + "\"", written(std::string(1, static_cast<char>(c.byte))))
            << std::hex << c.byte;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned byte = 0; byte < 0x80; ++byte) {
        std::string expected(1, static_cast<char>(byte));
        if (byte == '"' || byte == '\\') {
            expected = std::string("\\") + static_cast<char>(byte);
        } else if (byte == '\n') {
            expected = "\\n";
        } else if (byte == '\r') {
            expected = "\\r";
        } else if (byte == '\t') {
            expected = "\\t";
        } else if (byte < 0x20) {
            expected = std::string("\\u00") + kDigits[byte >> 4] + kDigits[byte & 15];
        }
        // Between two letters, so that an escape that swallows or repeats a neighbour shows.
        EXPECT_EQ("\"a" + expected + "b\"", written("a" + std::string(1, static_cast<char>(byte)) + "b"))
            << std::hex << byte;
    }
}

// A byte of 0x80 and above on its own is never valid UTF-8: each comes back as its own escape.
TEST(JsonWriter, EveryHighByteAlone) {
    for (unsigned byte = 0x80; byte <= 0xff; ++byte) {
        EXPECT_EQ("\"x" + lone(byte) + "y\"", written("x" + std::string(1, static_cast<char>(byte)) + "y"))
            << std::hex << byte;
    }
}

// Sequences on each side of each UTF-8 rule: the lead bytes that open a sequence, the range of
// the second byte (no overlong forms, no surrogates, nothing above U+10FFFF), continuation bytes,
// and sequences cut short. A valid sequence is written as it is; an invalid one byte by byte,
// each byte that cannot start a valid sequence escaped and the scan resuming at the next byte.
TEST(JsonWriter, Utf8SequencesAtEachRule) {
    struct Case {
        const char *name;
        std::string bytes;
        std::string text; // between the quotes
    };
    const Case cases[] = {
        {"C1 cannot lead (overlong)", "\xc1\xbf", lone(0xc1) + lone(0xbf)},
        {"C2 80: U+0080", "\xc2\x80", "\xc2\x80"},
        {"C2 7F: second byte below the range", "\xc2\x7f", lone(0xc2) + "\x7f"},
        {"C2 C0: second byte above the range", "\xc2\xc0", lone(0xc2) + lone(0xc0)},
        {"DF BF: U+07FF", "\xdf\xbf", "\xdf\xbf"},
        {"E0 A0 80: U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"E0 9F BF: overlong", "\xe0\x9f\xbf", lone(0xe0) + lone(0x9f) + lone(0xbf)},
        {"E1 80 80: U+1000", "\xe1\x80\x80", "\xe1\x80\x80"},
        {"E1 80 41: third byte no continuation", "\xe1\x80" "A", lone(0xe1) + lone(0x80) + "A"},
        {"E1 80 C0: third byte above continuations", "\xe1\x80\xc0", lone(0xe1) + lone(0x80) + lone(0xc0)},
        {"ED 9F BF: U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"ED A0 80: a surrogate", "\xed\xa0\x80", lone(0xed) + lone(0xa0) + lone(0x80)},
        {"EE 80 80: U+E000", "\xee\x80\x80", "\xee\x80\x80"},
        {"EF BF BF: U+FFFF", "\xef\xbf\xbf", "\xef\xbf\xbf"},
        {"F0 90 80 80: U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"F0 8F BF BF: overlong", "\xf0\x8f\xbf\xbf", lone(0xf0) + lone(0x8f) + lone(0xbf) + lone(0xbf)},
        {"F3 BF BF BF: U+FFFFF", "\xf3\xbf\xbf\xbf", "\xf3\xbf\xbf\xbf"},
        {"F4 8F BF BF: U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"F4 90 80 80: above U+10FFFF", "\xf4\x90\x80\x80", lone(0xf4) + lone(0x90) + lone(0x80) + lone(0x80)},
        {"F5 80 80 80: no such lead byte", "\xf5\x80\x80\x80", lone(0xf5) + lone(0x80) + lone(0x80) + lone(0x80)},
        {"F7 BF BF BF: no such lead byte", "\xf7\xbf\xbf\xbf", lone(0xf7) + lone(0xbf) + lone(0xbf) + lone(0xbf)},
        {"F0 90 80 then the end", "\xf0\x90\x80", lone(0xf0) + lone(0x90) + lone(0x80)},
        {"E6 97 then a quote", "\xe6\x97\"", lone(0xe6) + lone(0x97) + "\\\""},
        {"C3 then the end", "\xc3", lone(0xc3)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ("\"" + c.text + "\"", written(c.bytes)) << c.name;
    }
}

} // namespace
