// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "envelope/envelope_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <string>

namespace {

using namespace envtest;

// A standard envelope with a second signature as well, so that all five buffers exist.
Envelope full_envelope() {
    // The extra signature comes on top of the standard fields. Tests that expect success look for
    // it through second_signature, and tests that expect failure need it so that the release check
    // covers that buffer too.
    Envelope e = standard_envelope();
    e.append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 3)));
    return e;
}

// A row swaps one field of a full envelope for a single-byte value. The status is both the
// expected return value and the source of the common error line, so check_message holds just the
// first line and is empty for accepted values.
struct ValidationCase {
    const char *cause;
    uint8_t tag;
    uint8_t value;
    cs_status status;
    const char *check_message; // the failed check's line, before the common error line
};

// One row per field value: the rows are data and alike by design.
const ValidationCase kValidationCases[] = {
    {"digest SHA-512", CS_ENV_TAG_DIGEST_ALGO, 0, cs::status::kOk, ""},
    {"digest SHA3-384", CS_ENV_TAG_DIGEST_ALGO, 4, cs::status::kOk, ""},
    {"digest code 1", CS_ENV_TAG_DIGEST_ALGO, 1, cs::status::kEnvUnknownAlgorithm, "\nInvalid digest algorithm 1, expecting 0 or 4"},
    {"digest code 255", CS_ENV_TAG_DIGEST_ALGO, 255, cs::status::kEnvUnknownAlgorithm, "\nInvalid digest algorithm 255, expecting 0 or 4"},
    {"signature algorithm 0", CS_ENV_TAG_SIGN_ALGO, 0, cs::status::kEnvUnknownAlgorithm, "\nInvalid signature algorithm 0, expecting 1"},
    {"signature algorithm 3", CS_ENV_TAG_SIGN_ALGO, 3, cs::status::kEnvUnknownAlgorithm, "\nInvalid signature algorithm 3, expecting 1"},
    {"modulus 4096-bit", CS_ENV_TAG_MOD_SIZE, 2, cs::status::kOk, ""},
    {"modulus code 1", CS_ENV_TAG_MOD_SIZE, 1, cs::status::kEnvUnknownAlgorithm, "\nInvalid modulus size 1, expecting 0"},
    {"modulus code 3", CS_ENV_TAG_MOD_SIZE, 3, cs::status::kEnvUnknownAlgorithm, "\nInvalid modulus size 3, expecting 0"},
    {"special key", CS_ENV_TAG_KEY_TYPE, 2, cs::status::kOk, ""},
    {"rollover key", CS_ENV_TAG_KEY_TYPE, 3, cs::status::kOk, ""},
    {"key type 0", CS_ENV_TAG_KEY_TYPE, 0, cs::status::kEnvBadKeyType, "\nInvalid key type 0"},
    {"key type 4", CS_ENV_TAG_KEY_TYPE, 4, cs::status::kEnvBadKeyType, "\nInvalid key type 4"},
    {"key version Z", CS_ENV_TAG_KEY_VERSION, 'Z', cs::status::kOk, ""},
    {"key version a", CS_ENV_TAG_KEY_VERSION, 'a', cs::status::kEnvBadKeyVersion, "\nInvalid env key version 61"},
    {"key version @", CS_ENV_TAG_KEY_VERSION, '@', cs::status::kEnvBadKeyVersion, "\nInvalid env key version 40"},
    {"key version [", CS_ENV_TAG_KEY_VERSION, '[', cs::status::kEnvBadKeyVersion, "\nInvalid env key version 5b"},
    {"key version 0", CS_ENV_TAG_KEY_VERSION, 0, cs::status::kEnvBadKeyVersion, "\nInvalid env key version 0"},
};

// One field differs from a valid envelope per row, so a wrong status or message points to the
// check for that field.
TEST(EnvelopeValidation, ValueCodes) {
    for (const ValidationCase &c : kValidationCases) {
        Envelope e = full_envelope();
        e.replace(c.tag, byte_tlv(c.tag, c.value));
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        const DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture cap;
        EXPECT_EQ(c.status, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &parsed.env)) << c.cause;
        // For digest code 1 the text is "\nInvalid digest algorithm 1, expecting 0 or 4" followed
        // by "\nError(45) parsing the envelope(" with the decoded status text and a closing
        // bracket. Key versions are expected in hex without padding, so 'a' shows as 61 and '[' as
        // 5b, while the other codes are decimal.
        const std::string expected =
            c.status == cs::status::kOk ? std::string()
                          : std::string(c.check_message) + "\nError(" + std::to_string(c.status) +
                                ") parsing the envelope(" + code_sign_decode_error_string(c.status) + ")";
        // The whole output is compared, so an accepted value must print nothing even with the
        // error class on.
        EXPECT_EQ(expected, cap.take()) << c.cause;
        // Success leaves the buffers with the caller's record, while a rejected value must come
        // back with every buffer already released.
        if (c.status == cs::status::kOk) {
            EXPECT_NE(nullptr, parsed.env.signer_name) << c.cause;
            EXPECT_NE(nullptr, parsed.env.second_signature) << c.cause;
        } else {
            EXPECT_TRUE(parsed.holds_no_buffers()) << c.cause;
        }
    }
}

// Each envelope has two bad fields, and the single status returned shows which check ran first.
// Reordering the checks in the validator changes these results.
TEST(EnvelopeValidation, ChecksRunInOrder) {
    struct Case {
        std::vector<std::pair<uint8_t, uint8_t>> values;
        cs_status status;
    };
    // 45 is the status for a bad algorithm code, so the digest check must come before the key
    // version check, and the modulus check before the key type check. The last row sets two bad
    // key fields against each other.
    const Case cases[] = {
        {{{CS_ENV_TAG_KEY_VERSION, 'a'}, {CS_ENV_TAG_DIGEST_ALGO, 1}}, 45},
        {{{CS_ENV_TAG_KEY_TYPE, 0}, {CS_ENV_TAG_MOD_SIZE, 1}}, 45},
        {{{CS_ENV_TAG_KEY_VERSION, 'a'}, {CS_ENV_TAG_KEY_TYPE, 9}}, 47},
    };
    for (const Case &c : cases) {
        Envelope e = full_envelope();
        for (const auto &[tag, value] : c.values) e.replace(tag, byte_tlv(tag, value));
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        EXPECT_EQ(c.status, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &parsed.env));
        EXPECT_TRUE(parsed.holds_no_buffers());
    }
}

// A parse failure is returned as it is, 54 included, with the buffers already released.
TEST(EnvelopeValidation, ParseFailuresReleaseTheBuffers) {
    Envelope missing = full_envelope();
    missing.remove(CS_ENV_TAG_KEY_VERSION);
    Envelope bad_pad = full_envelope();
    bad_pad.end_at_residue(2);
    // The expected message names ee, the second pad byte, so the 0xEB before it has to be accepted
    // first.
    bad_pad.pads = Bytes{0xEB, 0xEE};
    struct Case {
        const char *cause;
        Bytes bytes;
        cs_status status;
        std::string output;
    };
    // The mask 0x17ff is 0x1fff without 0x800: bits 0 to 10 and bit 12 are set, and bit 11 is the
    // gap.
    const Case cases[] = {
        {"missing key version", missing.build(), cs::status::kEnvMissingFields,
         "\nMissing some envelope fields, bitfield = 0x17ff"
         "\nError(54) parsing the envelope(Signature envelope has missing fields)"},
        {"bad pad byte", bad_pad.build(), cs::status::kEnvBadPad,
         "\nPad byte mismatch ee\nError(44) parsing the envelope(Invalid pad bytes in signature envelope)"},
    };
    for (const Case &c : cases) {
        const HeapCopy copy(c.bytes);
        ParsedEnvelope parsed;
        const DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture cap;
        EXPECT_EQ(c.status, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &parsed.env)) << c.cause;
        EXPECT_EQ(c.output, cap.take()) << c.cause;
        EXPECT_TRUE(parsed.holds_no_buffers()) << c.cause;
        // A cleanup that zeroed the whole record would fail here.
        EXPECT_NE(0u, parsed.env.bitfield) << c.cause << ": the record memory itself stays as parsed";
    }
}

TEST(EnvelopeValidation, SuccessIsTracedInTheEnvelopeClass) {
    const HeapCopy copy(full_envelope().build());
    // The first mask turns on the envelope class alone, the second turns on other classes without
    // it, so the line must depend on that class and no other.
    for (int mask : {CS_DEBUG_ENVELOPE, CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE | CS_DEBUG_KEY}) {
        ParsedEnvelope parsed;
        const DebugClasses classes(mask);
        cstest::StdoutCapture cap;
        EXPECT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &parsed.env));
        const std::string out = cap.take();
        const std::string line = "\nSuccessfully validated the envelope fields";
        if (mask == CS_DEBUG_ENVELOPE) {
            // Without this stop, a shorter output would make the unsigned subtraction below wrap
            // around and substr would throw.
            ASSERT_GE(out.size(), line.size());
            // Just the end is compared, which leaves room for other envelope class output before
            // the success line.
            EXPECT_EQ(line, out.substr(out.size() - line.size()));
        } else {
            EXPECT_EQ("", out);
        }
    }
}

} // namespace
