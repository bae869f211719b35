// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <string>

namespace {

// 0x3F covers the six class bits, 1 to 32. Clearing in the destructor also works when an assertion
// leaves the test early.
struct FlagsOff {
    ~FlagsOff() { cs_enable_debug_flag(0x3F, 0); }
};

TEST(DebugFlags, MaskSelectsOnlyKnownClasses) {
    FlagsOff reset;
    cs_enable_debug_flag(0x3F, 1);
    // Six flags of value 1 add up to 6, so the sum shows that each was set.
    EXPECT_EQ(6, cs_debug_key + cs_debug_envelope + cs_debug_errors + cs_debug_verbose + cs_debug_show_cmd +
                     cs_debug_revocation);
    // 12 is 4 + 8, the errors and verbose bits, so one call clears two classes and leaves the
    // others on.
    cs_enable_debug_flag(12, 0);
    EXPECT_EQ(0, cs_debug_errors);
    EXPECT_EQ(0, cs_debug_verbose);
    EXPECT_EQ(1, cs_debug_key);
    EXPECT_EQ(1, cs_debug_show_cmd);
    cs_enable_debug_flag(0x3F, 0);
    // 0x40 is the first bit above the known classes, so enabling it must change none of the flags.
    cs_enable_debug_flag(0x40, 1);
    EXPECT_EQ(0, cs_debug_key + cs_debug_envelope + cs_debug_errors + cs_debug_verbose + cs_debug_show_cmd +
                     cs_debug_revocation);
}

TEST(DebugPrint, OnlySingleBitLevelsOfEnabledClassesPrint) {
    FlagsOff reset;
    cs_enable_debug_flag(0x3F, 1);
    cstest::StdoutCapture cap;
    // Every class is on, so these levels are silent because of their form: zero, several bits at
    // once, or a bit without a class.
    for (int level : {0, 3, 12, 64, 0x3F}) cs_debug_print(level, "level %d;", level);
    for (int level : {1, 2, 4, 8, 16, 32}) cs_debug_print(level, "level %d;", level);
    EXPECT_EQ("level 1;level 2;level 4;level 8;level 16;level 32;", cap.take());
}

TEST(PrintHash, BreaksAfterEverySixteenthByte) {
    uint8_t bytes[17];
    // Multiplying by 17 repeats the hex digit: 1 gives 11 and 15 gives ff. For 16 the product 272
    // is cut to one byte, 10.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
    const std::string indent = "\n" + std::string(22, ' ');
    {
        cstest::StdoutCapture cap;
        print_hash(bytes, 16);
        // The break follows the sixteenth byte even when no more bytes come, so the output ends in
        // the indent.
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

TEST(DebugPrint, AnyNonZeroFlagValueIsOnAndEachClassGatesOnlyItself) {
    FlagsOff reset;
    cs_enable_debug_flag(CS_DEBUG_ENVELOPE, 7);
    EXPECT_EQ(7, cs_debug_envelope);
    // Assigned directly to show that a negative value also counts as on, and that the printers
    // read the variable itself.
    cs_debug_errors = -5;
    cstest::StdoutCapture cap;
    cs_debug_print(CS_DEBUG_ENVELOPE, "envelope;");
    cs_debug_print(CS_DEBUG_ERRORS, "errors;");
    for (int level : {CS_DEBUG_KEY, CS_DEBUG_VERBOSE, CS_DEBUG_SHOW_CMD, CS_DEBUG_REVOCATION}) {
        cs_debug_print(level, "off %d;", level);
    }
    EXPECT_EQ("envelope;errors;", cap.take());
}

TEST(Printers, OneMessageIsCutAt1023Characters) {
    FlagsOff reset;
    cs_enable_debug_flag(CS_DEBUG_VERBOSE, 1);
    const std::string long_text(2000, 'x');
    cstest::StdoutCapture cap;
    const int traced = cs_printf_trace("%s", long_text.c_str());
    cs_debug_print(CS_DEBUG_VERBOSE, "%s", long_text.c_str());
    const int short_trace = cs_printf_trace("%d:%s", 42, "ok");
    // The return value counts the characters printed, not the 2000 that were asked for.
    EXPECT_EQ(1023, traced);
    EXPECT_EQ(5, short_trace);
    EXPECT_EQ(std::string(1023, 'x') + std::string(1023, 'x') + "42:ok", cap.take());
}

TEST(Printers, MuteFunctionWritesToTheVerboseAndErrorsClasses) {
    FlagsOff reset;
    std::string outputs[3];
    for (int step = 0; step < 3; ++step) {
        // The steps build on each other: errors is added in step 2 while verbose stays on, so the
        // second newline comes from the errors class.
        if (step == 1) cs_enable_debug_flag(CS_DEBUG_VERBOSE, 1);
        if (step == 2) cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
        cstest::StdoutCapture cap;
        env_dummy_warning_mute_function();
        outputs[step] = cap.take();
    }
    EXPECT_EQ("", outputs[0]);
    EXPECT_EQ("\n", outputs[1]);
    EXPECT_EQ("\n\n", outputs[2]);
}

TEST(PrintHash, FullDigestLayout) {
    uint8_t digest[64];
    for (int i = 0; i < 64; ++i) digest[i] = static_cast<uint8_t>(0xF0 + i % 16);
    const std::string row = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
    const std::string indent = "\n" + std::string(22, ' ');
    cstest::StdoutCapture cap;
    print_hash(digest, 64);
    // Sixty-four bytes make four full rows, and the last one is followed by the indent as well.
    EXPECT_EQ(row + indent + row + indent + row + indent + row + indent, cap.take());
}

} // namespace
