#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

struct FlagsOff {
    ~FlagsOff() { cs_enable_debug_flag(0x3F, 0); }
};

TEST(DebugFlags, MaskSelectsOnlyKnownClasses) {
    FlagsOff reset;
    cs_enable_debug_flag(0x3F, 1);
    EXPECT_EQ(6, cs_debug_key + cs_debug_envelope + cs_debug_errors + cs_debug_verbose + cs_debug_show_cmd +
                     cs_debug_revocation);
    cs_enable_debug_flag(12, 0);
    EXPECT_EQ(0, cs_debug_errors);
    EXPECT_EQ(0, cs_debug_verbose);
    EXPECT_EQ(1, cs_debug_key);
    EXPECT_EQ(1, cs_debug_show_cmd);
    cs_enable_debug_flag(0x3F, 0);
    cs_enable_debug_flag(0x40, 1);
    EXPECT_EQ(0, cs_debug_key + cs_debug_envelope + cs_debug_errors + cs_debug_verbose + cs_debug_show_cmd +
                     cs_debug_revocation);
}

TEST(DebugPrint, OnlySingleBitLevelsOfEnabledClassesPrint) {
    FlagsOff reset;
    cs_enable_debug_flag(0x3F, 1);
    cstest::StdoutCapture cap;
    for (int level : {0, 3, 12, 64, 0x3F}) cs_debug_print(level, "level %d;", level);
    for (int level : {1, 2, 4, 8, 16, 32}) cs_debug_print(level, "level %d;", level);
    EXPECT_EQ("level 1;level 2;level 4;level 8;level 16;level 32;", cap.take());
}

TEST(PrintHash, BreaksAfterEverySixteenthByte) {
    uint8_t bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
    const std::string indent = "\n" + std::string(22, ' ');
    {
        cstest::StdoutCapture cap;
        print_hash(bytes, 16);
        EXPECT_EQ("00112233445566778899aabbccddeeff" + indent, cap.take());
    }
    {
        cstest::StdoutCapture cap;
        ttyprint_hash(bytes, 17);
        EXPECT_EQ("00112233445566778899aabbccddeeff" + indent + "10", cap.take());
    }
    cstest::StdoutCapture cap;
    print_hash(bytes, 0);
    EXPECT_EQ("", cap.take());
}

} // namespace
