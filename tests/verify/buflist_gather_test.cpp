// SPDX-License-Identifier: Apache-2.0
// Gathering ranges of an image held in a list of buffers.
#include "verify/hash_test_support.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Entries of 1, 0, 70,000, 0 and 29,999 bytes: 100,000 in all.
const std::vector<std::size_t> kLengths = {1, 0, 70000, 0};
constexpr int32_t kTotal = 100000;

TEST(BuflistGather, CopiesAcrossEntryBoundaries) {
    const auto image = hashtest::random_bytes(kTotal, 21);
    const hashtest::SplitImage split(image, kLengths);
    struct Case {
        int32_t offset, length;
    };
    const Case cases[] = {
        {0, 1},          // the one-byte entry alone
        {0, 2},          // across the empty entry
        {1, 10},         // starts at the beginning of the next non-empty entry
        {70001, 5},      // offset equal to the first entries' sum: starts in the last entry
        {69990, 20},     // across the second empty entry
        {0, kTotal},     // everything
        {99999, 1},      // the last byte
        {kTotal - 5, 5}, // ends exactly at total_size
        {500, 65536},    // one chunk
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        std::vector<uint8_t> out(static_cast<std::size_t>(c.length));
        ASSERT_EQ(code_sign_copy_data_from_buflist(out.data(), split.list(), kTotal, c.offset, c.length), cs::status::kOk);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), image.begin() + c.offset));
    }
}

// A range that does not lie in [0, total_size) yields 2 and copies nothing.
TEST(BuflistGather, OutOfBoundsCopiesNothing) {
    const auto image = hashtest::random_bytes(kTotal, 21);
    const hashtest::SplitImage split(image, kLengths);
    struct Case {
        int32_t offset, length;
        const char *sum; // (offset + copysize) as printed
    };
    const Case cases[] = {
        {kTotal - 5, 6, "100001"},
        {0, kTotal + 1, "100001"},
        {kTotal, 1, "100001"},
        {-1, 10, "9"},
        {INT32_MAX, 1, "-2147483648"},
    };
    const hashtest::DebugClasses verbose(CS_DEBUG_VERBOSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        std::vector<uint8_t> out(16, 0xEE);
        cstest::StdoutCapture capture;
        EXPECT_EQ(code_sign_copy_data_from_buflist(out.data(), split.list(), kTotal, c.offset, c.length), cs::status::kNoMemory);
        EXPECT_EQ(capture.take(), std::string("code_sign_copy_data_from_buflist: Trying to copy from buffer out of "
                                              "bounds. Full buffer size: 100000, (offset + copysize):") +
                                      c.sum);
        EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
    }
}

TEST(BuflistGather, EmptyCopiesLookAtNoEntry) {
    // Zero or negative lengths succeed without walking the list (here: a list with no entries).
    uint8_t out = 0xEE;
    EXPECT_EQ(code_sign_copy_data_from_buflist(&out, nullptr, 0, 0, 0), cs::status::kOk);
    EXPECT_EQ(code_sign_copy_data_from_buflist(&out, nullptr, 10, 5, -3), cs::status::kOk);
    EXPECT_EQ(out, 0xEE);
}

TEST(BuflistGather, InvalidListsAreRefused) {
    const auto image = hashtest::random_bytes(200, 2);
    std::vector<uint8_t> out(50, 0xEE);
    EXPECT_EQ(code_sign_copy_data_from_buflist(out.data(), nullptr, 200, 0, 10), cs::status::kBadCallerArgument);
    const code_sign_buflist negative[] = {{image.data(), 100}, {image.data() + 100, -5}, {image.data() + 100, 100}};
    EXPECT_EQ(code_sign_copy_data_from_buflist(out.data(), negative, 200, 120, 10), cs::status::kBadCallerArgument); // while looking for 120
    EXPECT_EQ(code_sign_copy_data_from_buflist(out.data(), negative, 200, 90, 20), cs::status::kBadCallerArgument);  // while copying
}

} // namespace
