// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_reader.hpp"
#include "support/guarded_bytes.hpp"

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

// Every getter at every offset of views of 0 to 9 bytes that end at a guard page: each value
// that lies in the view is read (big-endian), each that reaches one byte further is refused
// without a read there, and a failed read leaves its output untouched.
TEST(ByteView, EveryGetterStopsAtTheEndOfItsView) {
    const std::vector<std::uint8_t> source = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
    for (std::size_t n = 0; n <= source.size(); ++n) {
        const cstest::GuardedBytes bytes(source.data(), n);
        const cs::ByteView view(bytes.data(), n);
        const auto be = [&](std::size_t at, std::size_t count) {
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < count; ++i) v = (v << 8) | source[at + i];
            return v;
        };
        for (std::size_t at = 0; at <= n + 1; ++at) {
            SCOPED_TRACE(std::to_string(n) + "-byte view, offset " + std::to_string(at));
            const auto fits = [&](std::size_t count) { return at <= n && count <= n - at; };
            std::uint8_t v8 = 0xEE;
            std::uint16_t v16 = 0xEEEE;
            std::uint32_t v32 = 0xEEEEEEEE;
            std::uint64_t v64 = 0xEEEEEEEEEEEEEEEE;
            ASSERT_EQ(fits(1), view.u8_at(at, v8));
            ASSERT_EQ(fits(1) ? be(at, 1) : 0xEE, v8);
            ASSERT_EQ(fits(2), view.u16_at(at, v16));
            ASSERT_EQ(fits(2) ? be(at, 2) : 0xEEEE, v16);
            ASSERT_EQ(fits(4), view.u32_at(at, v32));
            ASSERT_EQ(fits(4) ? be(at, 4) : 0xEEEEEEEE, v32);
            ASSERT_EQ(fits(8), view.u64_at(at, v64));
            ASSERT_EQ(fits(8) ? be(at, 8) : 0xEEEEEEEEEEEEEEEE, v64);
            std::uint32_t native = 0;
            ASSERT_EQ(fits(4), view.u32_native_at(at, native));
            std::uint16_t native16 = 0;
            ASSERT_EQ(fits(2), view.u16_native_at(at, native16));
            for (std::size_t count = 0; count <= n + 1; ++count) {
                cs::ByteView sub;
                ASSERT_EQ(fits(count), view.sub(at, count, sub)) << count;
                std::uint8_t copy[16] = {};
                ASSERT_EQ(fits(count), view.copy_to(at, count, copy)) << count;
                if (fits(count) && count != 0) {
                    ASSERT_EQ(source[at + count - 1], copy[count - 1]);
                }
            }
        }
        // The reader, consuming from the front, takes the last byte and then nothing.
        cs::ByteReader reader(view);
        std::uint8_t byte = 0;
        for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(reader.u8(byte));
        EXPECT_FALSE(reader.u8(byte));
        EXPECT_EQ(0u, reader.remaining());
        cs::ByteReader prefixed(view);
        cs::ByteView value;
        EXPECT_EQ(n >= 2 && be(0, 2) <= n - 2, prefixed.u16_length_prefixed(value));
    }
}

} // namespace
