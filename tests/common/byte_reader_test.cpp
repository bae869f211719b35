// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/byte_reader.hpp"

namespace {

struct PrefixCase {
    const char *name;
    std::vector<std::uint8_t> bytes;
    bool taken;
    std::vector<std::uint8_t> value; // when taken
    std::size_t offset_after;        // the reader's offset afterwards
};

// A length that fits exactly, one that fits with bytes to spare, an empty value, a value one
// byte short, a length field cut in half and an empty input: a failure takes nothing.
const PrefixCase kPrefixCases[] = {
    {"exact", {0x00, 0x02, 0xAA, 0xBB}, true, {0xAA, 0xBB}, 4},
    {"bytes after", {0x00, 0x01, 0xAA, 0xBB}, true, {0xAA}, 3},
    {"empty value", {0x00, 0x00, 0xAA}, true, {}, 2},
    {"value one short", {0x00, 0x03, 0xAA, 0xBB}, false, {}, 0},
    {"length cut", {0x00}, false, {}, 0},
    {"nothing", {}, false, {}, 0},
    {"large length", {0xFF, 0xFF, 0x01}, false, {}, 0},
};

TEST(ByteReader, LengthPrefixedValueIsTakenWholeOrNotAtAll) {
    for (const PrefixCase &c : kPrefixCases) {
        cs::ByteReader reader(c.bytes.data(), c.bytes.size());
        cs::ByteView value;
        ASSERT_EQ(c.taken, reader.u16_length_prefixed(value)) << c.name;
        EXPECT_EQ(c.offset_after, reader.offset()) << c.name;
        if (c.taken) {
            EXPECT_EQ(c.value, std::vector<std::uint8_t>(value.data(), value.data() + value.size())) << c.name;
        }
    }
}

// A reader part-way through its input takes a length-prefixed value from where it stands and
// never from beyond its end.
TEST(ByteReader, LengthPrefixedValueStartsAtTheOffsetAndStaysInside) {
    const std::vector<std::uint8_t> bytes = {0x07, 0x00, 0x02, 0x10, 0x20, 0x00, 0x05, 0x30};
    cs::ByteReader reader(bytes.data(), bytes.size());
    std::uint8_t tag = 0;
    ASSERT_TRUE(reader.u8(tag));
    cs::ByteView first;
    ASSERT_TRUE(reader.u16_length_prefixed(first));
    ASSERT_EQ(2u, first.size());
    EXPECT_EQ(0x10, first.data()[0]);
    EXPECT_EQ(bytes.data() + 3, first.data());
    cs::ByteView second;
    std::uint16_t length = 0;
    EXPECT_FALSE(reader.u16_length_prefixed(length, second)); // claims 5 bytes, 1 is left
    EXPECT_EQ(5u, length); // the length read, for the caller's message
    EXPECT_EQ(5u, reader.offset());
    EXPECT_EQ(3u, reader.remaining());
}

} // namespace
