// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <cstdint>
#include <string>

namespace {

// One call and its complete output. Rows that pass "ignored" or "reason" to a status with fixed
// wording show that the reason is dropped there: kSignatureNotPresent prints its own sentence
// whatever text is given. The key record sentence drops the file name too.
struct ErrmsgCase {
    // May also be a bare number, which lets the table reach codes without a text of their own. 89
    // and 200 both end in "Unknown error code".
    cs_status status;
    // When it is null, messages that mention a file say "software" instead.
    const char *name; // null: no name given
    // Matters only for the generic line. There a given reason replaces the status's own text:
    // kFileOpenFailure prints "cannot open" when that is passed, and "Failure in opening the file"
    // when the reason is null.
    const char *text; // null: no reason given
    // Includes the final newline. An empty string is a real expectation: that status must print
    // nothing at all.
    const char *expected;
};

// Every row of the report table, each status of the multi-status rows, the generic row with and
// without a reason, and codes past the table.
const ErrmsgCase kErrmsgCases[] = {
    {cs::status::kOk, "bootflash:a.bin", nullptr, "Digital signature successfully verified in file bootflash:a.bin\n"},
    {cs::status::kOk, nullptr, "ignored", "Digital signature successfully verified in file software\n"},
    {cs::status::kSignatureNotPresent, "a.bin", "ignored", "%Error verifying a.bin: Digital signature is not present\n"},
    {cs::status::kVerificationFailure, "a.bin", nullptr, "%Error verifying a.bin: Digital signature verification failure\n"},
    {cs::status::kSpecialImagesNotSupported, "a.bin", nullptr, "a.bin signed with special key will not be booted\n"},
    {cs::status::kSpecialImageBootFailure, nullptr, nullptr, "software booting not allowed.\n"},
    {cs::status::kDeviceKeysOlder, "a.bin", "ignored", "%Error verifying a.bin. Envelope and key record key versions do not match\n"},
    {cs::status::kImageKeyOlder, nullptr, nullptr, "%Error verifying software. Envelope and key record key versions do not match\n"},
    {cs::status::kNoKeysOfType, "a.bin", "ignored", "%Error verifying a.bin: No valid keys found\n"},
    {cs::status::kKeyRecordNotFound, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyRecordRevoked, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyBadMagic, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyBadLength, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyBadType, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyDuplicate, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyBadPad, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kKeyMissingTags, nullptr, nullptr, "%Error processing key record\n"},
    {cs::status::kKeyUnknownSignatureAlgorithm, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kInvalidPublicKey, "a.bin", "reason", "%Error processing key record\n"},
    {cs::status::kUpgradableRommonEnvelopeError, "a.bin", "reason", ""},
    {cs::status::kObsoleteKey, "a.bin", nullptr, ""},
    {cs::status::kObsoleteKey, "a.bin", "reason", ""},
    {cs::status::kUpgradableRommonBadEnvelope, nullptr, nullptr, ""},
    {cs::status::kBootedFromNetwork, "a.bin", "reason", ""},
    {cs::status::kPublicKeyNotPresent, "a.bin", "reason", ""},
    // The generic row: every other code, including the neighbours of the fixed rows.
    {15, "a.bin", nullptr, "%Error verifying a.bin: Failure in opening the file\n"},
    {cs::status::kFileOpenFailure, "a.bin", "cannot open", "%Error verifying a.bin: cannot open\n"},
    {cs::status::kFileOpenFailure, nullptr, nullptr, "%Error verifying software: Failure in opening the file\n"},
    {cs::status::kGeneralFailure, "a.bin", nullptr, "%Error verifying a.bin: General failure\n"},
    {cs::status::kBadCallerArgument, "a.bin", nullptr, "%Error verifying a.bin: Invalid paramter value passed by caller\n"},
    {cs::status::kSignatureSectionNotPresent, "a.bin", nullptr, "%Error verifying a.bin: Signature Section Not Present\n"},
    {cs::status::kKeyBadVersion, "a.bin", nullptr, "%Error verifying a.bin: Invalid key version in key record\n"},
    {cs::status::kRolloverKeyError, "a.bin", nullptr, "%Error verifying a.bin: Error getting rollover key\n"},
    {cs::status::kEnvMissingFields, "a.bin", nullptr, "%Error verifying a.bin: Signature envelope has missing fields\n"},
    {cs::status::kBootedFromUpgradableRommon, "a.bin", nullptr, "%Error verifying a.bin: System is booted using upgradable rommon\n"},
    {cs::status::kPublicKeyError, "a.bin", "reason", "%Error verifying a.bin: reason\n"},
    {cs::status::kRevocationDuringWarmUpgrade, "a.bin", nullptr,
     "%Error verifying a.bin: Key revocation is not allowed when system is booted using warm upgrade\n"},
    {cs::status::kTrustAnchorFailure, "a.bin", nullptr, "%Error verifying a.bin: Vetch/Sorrel failure.\n"},
    {89, "a.bin", nullptr, "%Error verifying a.bin: Unknown error code\n"},
    {200, "a.bin", nullptr, "%Error verifying a.bin: Unknown error code\n"},
    {UINT32_MAX, nullptr, "reason", "%Error verifying software: reason\n"},
};

TEST(Errmsg, EveryRowOfTheReportTable) {
    for (const ErrmsgCase &c : kErrmsgCases) {
        // A new capture for each row keeps the outputs apart, so text from one status can't hide
        // or spoil the result of the next.
        cstest::StdoutCapture cap;
        cs_errmsg(c.status, c.name, c.text);
        // Name and reason are part of the failure message because the status alone doesn't
        // identify a row: kObsoleteKey, for example, appears once with a reason and once without.
        EXPECT_EQ(c.expected, cap.take()) << "status " << c.status << " name " << (c.name ? c.name : "(null)")
                                          << " text " << (c.text ? c.text : "(null)");
    }
}

// Names and reasons are arguments, never formats: conversion characters in them print as they stand.
TEST(Errmsg, NameAndReasonAreNotFormats) {
    cstest::StdoutCapture cap;
    // Used as a format, this name would make %s and %n work with arguments that were not passed,
    // and %n would even write to memory.
    cs_errmsg(0, "%s%n%d", nullptr);
    // Status 16 takes the generic line, so both arguments are printed. A format would turn "%%"
    // into a single percent sign, so the doubled sign must survive, as must the lone one at the
    // end of the reason.
    cs_errmsg(16, "x%%y", "%s 100%");
    EXPECT_EQ("Digital signature successfully verified in file %s%n%d\n%Error verifying x%%y: %s 100%\n", cap.take());
}

} // namespace
