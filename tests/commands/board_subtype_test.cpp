// SPDX-License-Identifier: Apache-2.0
// Reading the board subtype text of the CPLD under the device root.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/test_support.hpp"

namespace {

constexpr const char *kSubtypeFile = "sys/bus/platform/devices/cpld/board_subtype";

// A short buffer is no error: the text is cut to fit and the call still returns 0.
TEST(BoardSubtype, ReadsAtMostSizeMinusOneBytes) {
    cstest::DeviceRoot root;
    root.write(kSubtypeFile, std::string("MERIDIAN-8\n"));
    struct Case {
        int size;
        const char *expected;
    };
    // The text has 11 characters with its line break. Size 12 holds it whole plus the terminating
    // zero, size 9 keeps 8 characters, and size 1 has room for the zero alone.
    for (const Case &c : {Case{32, "MERIDIAN-8\n"}, Case{12, "MERIDIAN-8\n"}, Case{9, "MERIDIAN"}, Case{1, ""}}) {
        char buffer[40];
        // The x filling turns buffer[c.size] into a guard byte, which exists even for size 32
        // because the array has 40.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(0, platform_get_board_subtype_str(buffer, c.size)) << c.size;
        EXPECT_STREQ(c.expected, buffer) << c.size;
        EXPECT_EQ('x', buffer[c.size]) << "wrote past the buffer of " << c.size;
    }
}

TEST(BoardSubtype, FailuresLeaveTheBufferEmpty) {
    cstest::DeviceRoot root;
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(-1, platform_get_board_subtype_str(buffer, sizeof buffer)); // no such file
    EXPECT_EQ('\0', buffer[0]);

    cstest::make_dirs(root.file(kSubtypeFile)); // a folder: opens, but cannot be read
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(-1, platform_get_board_subtype_str(buffer, sizeof buffer));
    EXPECT_EQ('\0', buffer[0]);

    EXPECT_EQ(-1, platform_get_board_subtype_str(nullptr, 32));
    std::memset(buffer, 'x', sizeof buffer);
    // Size 0 has no room even for a terminating zero, so the buffer must stay as it was.
    EXPECT_EQ(-1, platform_get_board_subtype_str(buffer, 0));
    EXPECT_EQ('x', buffer[0]);
}

} // namespace
