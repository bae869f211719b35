// SPDX-License-Identifier: Apache-2.0
// The base64 decoder of signed-hash verification: lengths from the trailing '=' characters,
// six zero bits for every character outside the alphabet, and no write for a text that
// decodes to less than one byte.
#include <codesign/verify.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kSentinel = 0xC5;

// Decodes text into a buffer of exactly the measured length followed by sentinel bytes, and
// checks that the cursor moved by the length and nothing past it was written.
Bytes decode(const std::string &text) {
    const int length = rvl_map_from_base64(text.data(), static_cast<int>(text.size()), nullptr);
    const size_t room = length > 0 ? static_cast<size_t>(length) : 0;
    Bytes buffer(room + 8, kSentinel);
    uint8_t *cursor = buffer.data();
    EXPECT_EQ(rvl_map_from_base64(text.data(), static_cast<int>(text.size()), &cursor), length);
    EXPECT_EQ(cursor, buffer.data() + room);
    for (size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kSentinel) << "byte " << i << " of " << text;
    buffer.resize(room);
    return buffer;
}

TEST(Base64Decode, LengthsAndBytes) {
    const struct {
        std::string text;
        int length;
        Bytes bytes;
    } cases[] = {
        {"QQ==", 1, {0x41}},
        {"QUI=", 2, {0x41, 0x42}},
        {"QUJD", 3, {0x41, 0x42, 0x43}},
        {"QUJDRA==", 4, {0x41, 0x42, 0x43, 0x44}},
        {"QUJDREU=", 5, {0x41, 0x42, 0x43, 0x44, 0x45}},
        // The blank counts as 'A' (zero bits); the fifth character lies after the last full group.
        {"QU JD", 3, {0x41, 0x40, 0x09}},
        {"QUJDx", 3, {0x41, 0x42, 0x43}},
        // Characters outside the alphabet, '=' inside a group included, are zero bits.
        {"Q*==", 1, {0x40}},
        {"=QUJ", 3, {0x01, 0x05, 0x09}},
        {"//++", 3, {0xFF, 0xFF, 0xBE}},
        {"abc", 0, {}},
        {"a", 0, {}},
        // Texts shorter than a group that end in '=' measure below zero and write nothing.
        {"=", -1, {}},
        {"==", -2, {}},
        {"A=", -1, {}},
        {"AB=", -1, {}},
        {"A==", -2, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rvl_map_from_base64(c.text.data(), static_cast<int>(c.text.size()), nullptr), c.length);
        uint8_t *null_cursor = nullptr;
        EXPECT_EQ(rvl_map_from_base64(c.text.data(), static_cast<int>(c.text.size()), &null_cursor), c.length);
        EXPECT_EQ(null_cursor, nullptr);
        EXPECT_EQ(decode(c.text), c.bytes);
    }
}

TEST(Base64Decode, SignatureSizedTexts) {
    std::string text_256(342, 'A');
    text_256 += "==";
    std::string text_512(683, 'B');
    text_512 += "=";
    EXPECT_EQ(decode(text_256).size(), 256u);
    EXPECT_EQ(decode(text_512).size(), 512u);
}

// The text is read only up to length: no terminator is needed and nothing after it counts.
TEST(Base64Decode, ReadsOnlyLengthCharacters) {
    const std::string text = "QUJDRA==QUJD";
    EXPECT_EQ(rvl_map_from_base64(text.data(), 8, nullptr), 4);
    const Bytes heap(text.begin(), text.begin() + 4); // no terminator after the 4 characters
    EXPECT_EQ(rvl_map_from_base64(reinterpret_cast<const char *>(heap.data()), 4, nullptr), 3);
    uint8_t out[3];
    uint8_t *cursor = out;
    EXPECT_EQ(rvl_map_from_base64(reinterpret_cast<const char *>(heap.data()), 4, &cursor), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x41, 0x42, 0x43}));
}

TEST(Base64Decode, AgreesWithOpenSslEncoding) {
    for (size_t n = 1; n <= 600; n += (n < 40 ? 1 : 37)) {
        const Bytes data = cstest::random_bytes(n, static_cast<uint32_t>(41 + n));
        std::string text(4 * ((n + 2) / 3) + 1, '\0');
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), data.data(),
                                            static_cast<int>(n));
        text.resize(static_cast<size_t>(written));
        EXPECT_EQ(decode(text), data) << "length " << n;
    }
}

} // namespace
