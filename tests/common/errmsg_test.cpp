#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cstdint>
#include <string>

namespace {

struct ErrmsgCase {
    cs_status status;
    const char *name; // null: no name given
    const char *text; // null: no reason given
    const char *expected;
};

// Every row of the report table, each status of the multi-status rows, the generic row with and
// without a reason, and codes past the table.
const ErrmsgCase kErrmsgCases[] = {
    {0, "bootflash:a.bin", nullptr, "Digital signature successfully verified in file bootflash:a.bin\n"},
    {0, nullptr, "ignored", "Digital signature successfully verified in file software\n"},
    {4, "a.bin", "ignored", "%Error verifying a.bin: Digital signature is not present\n"},
    {19, "a.bin", nullptr, "%Error verifying a.bin: Digital signature verification failure\n"},
    {20, "a.bin", nullptr, "a.bin signed with special key will not be booted\n"},
    {21, nullptr, nullptr, "software booting not allowed.\n"},
    {22, "a.bin", "ignored", "%Error verifying a.bin. Envelope and key record key versions do not match\n"},
    {23, nullptr, nullptr, "%Error verifying software. Envelope and key record key versions do not match\n"},
    {29, "a.bin", "ignored", "%Error verifying a.bin: No valid keys found\n"},
    {24, "a.bin", "reason", "%Error processing key record\n"},
    {25, "a.bin", "reason", "%Error processing key record\n"},
    {26, "a.bin", "reason", "%Error processing key record\n"},
    {27, "a.bin", "reason", "%Error processing key record\n"},
    {28, "a.bin", "reason", "%Error processing key record\n"},
    {30, "a.bin", "reason", "%Error processing key record\n"},
    {31, "a.bin", "reason", "%Error processing key record\n"},
    {32, nullptr, nullptr, "%Error processing key record\n"},
    {33, "a.bin", "reason", "%Error processing key record\n"},
    {38, "a.bin", "reason", "%Error processing key record\n"},
    {70, "a.bin", "reason", ""},
    {71, "a.bin", nullptr, ""},
    {71, "a.bin", "reason", ""},
    {75, nullptr, nullptr, ""},
    {76, "a.bin", "reason", ""},
    {81, "a.bin", "reason", ""},
    // The generic row: every other code, including the neighbours of the fixed rows.
    {15, "a.bin", nullptr, "%Error verifying a.bin: Failure in opening the file\n"},
    {15, "a.bin", "cannot open", "%Error verifying a.bin: cannot open\n"},
    {15, nullptr, nullptr, "%Error verifying software: Failure in opening the file\n"},
    {1, "a.bin", nullptr, "%Error verifying a.bin: General failure\n"},
    {3, "a.bin", nullptr, "%Error verifying a.bin: Invalid paramter value passed by caller\n"},
    {5, "a.bin", nullptr, "%Error verifying a.bin: Signature Section Not Present\n"},
    {34, "a.bin", nullptr, "%Error verifying a.bin: Invalid key version in key record\n"},
    {37, "a.bin", nullptr, "%Error verifying a.bin: Error getting rollover key\n"},
    {54, "a.bin", nullptr, "%Error verifying a.bin: Signature envelope has missing fields\n"},
    {72, "a.bin", nullptr, "%Error verifying a.bin: System is booted using upgradable rommon\n"},
    {80, "a.bin", "reason", "%Error verifying a.bin: reason\n"},
    {82, "a.bin", nullptr,
     "%Error verifying a.bin: Key revocation is not allowed when system is booted using warm upgrade\n"},
    {88, "a.bin", nullptr, "%Error verifying a.bin: Vetch/Sorrel failure.\n"},
    {89, "a.bin", nullptr, "%Error verifying a.bin: Unknown error code\n"},
    {200, "a.bin", nullptr, "%Error verifying a.bin: Unknown error code\n"},
    {UINT32_MAX, nullptr, "reason", "%Error verifying software: reason\n"},
};

TEST(Errmsg, EveryRowOfTheReportTable) {
    for (const ErrmsgCase &c : kErrmsgCases) {
        cstest::StdoutCapture cap;
        cs_errmsg(c.status, c.name, c.text);
        EXPECT_EQ(c.expected, cap.take()) << "status " << c.status << " name " << (c.name ? c.name : "(null)")
                                          << " text " << (c.text ? c.text : "(null)");
    }
}

// Names and reasons are arguments, never formats: conversion characters in them print as they stand.
TEST(Errmsg, NameAndReasonAreNotFormats) {
    cstest::StdoutCapture cap;
    cs_errmsg(0, "%s%n%d", nullptr);
    cs_errmsg(16, "x%%y", "%s 100%");
    EXPECT_EQ("Digital signature successfully verified in file %s%n%d\n%Error verifying x%%y: %s 100%\n", cap.take());
}

} // namespace
