// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "envelope/envelope_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <string>

namespace {

using namespace envtest;

// The dump prints this line at its start and again at its end, so the expected strings both begin
// and finish with it.
const std::string kRule = "\n\t\t\t\t##################\n";

// 00 00 0f 01 followed by 0x11 bytes: the first group prints without its leading zeros.
Bytes dump_signature(std::size_t n, uint8_t fill) {
    Bytes s(n, fill);
    // Needs n of at least 4. Read as one big-endian 32-bit group these bytes are 0x00000f01, which
    // prints as "f01"; a group read in the other byte order would print different digits.
    s[0] = 0x00;
    s[1] = 0x00;
    s[2] = 0x0F;
    s[3] = 0x01;
    return s;
}

std::string repeat(const std::string &s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// The capture has to exist before the call, because text printed earlier is not part of the
// result. A null env is passed through unchanged.
std::string dump_of(const code_sign_envelope_ *env) {
    cstest::StdoutCapture cap;
    cs_dump_envelope_content(env);
    return cap.take();
}

TEST(EnvelopeDump, StandardEnvelope) {
    Envelope e = standard_envelope();
    e.replace(CS_ENV_TAG_SIGNATURE, tlv(CS_ENV_TAG_SIGNATURE, dump_signature(256, 0x11)));
    // The letter 'C' is 0x43, which is the form in which the dump shows the key version.
    e.replace(CS_ENV_TAG_KEY_VERSION, byte_tlv(CS_ENV_TAG_KEY_VERSION, 'C'));
    const HeapCopy copy(e.build());
    ParsedEnvelope parsed;
    ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
    // The signature is printed in groups of four bytes: 256 bytes make the group "f01" and (256 -
    // 4) / 4 = 63 groups of "11111111". The comparison is exact, so an extra line, such as one for
    // a key identifier this envelope lacks, would fail it.
    const std::string expected = kRule + "\t\t\t\tSignature Envelope\n" +
                                 "\nVersion 1.1"
                                 "\nhdr_length " +
                                 std::to_string(e.region_length()) + "\nsigner_id_len " +
                                 std::to_string(signer_identity_value().size()) + "\nsigner_name " + kSignerName +
                                 "\nca serial num len 8"
                                 "\nca_serial_num " +
                                 kCaSerial + "\nca_name " + kCaName +
                                 "\ndigest_algo 0"
                                 "\nsign_algo 1"
                                 "\nmod_size 0"
                                 "\nkey_type 1"
                                 "\nkey_version 0x43"
                                 "\nsignature length 256"
                                 "\nsignature TLV offset " +
                                 std::to_string(e.offset_of(CS_ENV_TAG_SIGNATURE)) + "\nsignature f01" +
                                 repeat("11111111", 63) + kRule;
    EXPECT_EQ(expected, dump_of(&parsed.env));
}

// Key identifier and second signature; the second signature's 256 bytes are all that is
// printed of it even when a later 512-byte first signature set signature_length to 512.
TEST(EnvelopeDump, KeyIdAndSecondSignature) {
    struct Case {
        const char *order;
        bool second_first;
        std::size_t first_length;
        std::string first_hex;
    };
    // The hex length follows from the first signature's size: (256 - 4) / 4 = 63 full groups, (512
    // - 4) / 4 = 127.
    const Case cases[] = {
        {"tag 11 (256 bytes) then tag 13", false, 256, "f01" + repeat("22222222", 63)},
        {"tag 13 then tag 11 (512 bytes)", true, 512, "f01" + repeat("22222222", 127)},
    };
    for (const Case &c : cases) {
        Envelope e = standard_envelope();
        e.replace(CS_ENV_TAG_SIGNATURE, tlv(CS_ENV_TAG_SIGNATURE, dump_signature(c.first_length, 0x22)));
        const Bytes second = tlv(CS_ENV_TAG_SIGNATURE_V2, dump_signature(256, 0xAB));
        if (c.second_first) {
            // Placing tag 13 ahead of the signer identity makes the parser meet it before tag 11,
            // so the later tag 11 decides signature_length.
            e.insert_before(CS_ENV_TAG_SIGNER_ID, second);
        } else {
            e.append(second);
        }
        // The upper half of the identifier is zero, and the dump leaves those digits out:
        // 0xdeadbeef.
        e.append(key_id_tlv(0x00000000DEADBEEFull));
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        {
            // This capture ends with the inner block, before dump_of opens its own, so the two do
            // not overlap.
            cstest::StdoutCapture quiet; // the key identifier line of the parser
            ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << c.order;
        }
        const std::string out = dump_of(&parsed.env);
        // Just the end of the dump is compared, from the signature length on; the lines above it
        // are covered by the standard envelope test.
        const std::string tail = "\nsignature length " + std::to_string(parsed.env.signature_length) +
                                 "\nsignature TLV offset " + std::to_string(e.offset_of(CS_ENV_TAG_SIGNATURE)) +
                                 "\nsignature " + c.first_hex + "\n key_id 0xdeadbeef\n" +
                                 "\nSecond Signature TLV offset " +
                                 std::to_string(e.offset_of(CS_ENV_TAG_SIGNATURE_V2)) + "\nSecond Signature f01" +
                                 repeat("abababab", 63) + kRule;
        // Without this check a dump shorter than the tail would make the unsigned subtraction
        // below wrap round, and substr would throw.
        ASSERT_GE(out.size(), tail.size()) << c.order;
        EXPECT_EQ(tail, out.substr(out.size() - tail.size())) << c.order;
    }
}

TEST(EnvelopeDump, EmptyRecordAndNullRecord) {
    // Value initialisation leaves pointers null and numbers zero. Text and signature fields then
    // print as "Null", and no key identifier or second signature lines appear.
    code_sign_envelope_ env{};
    const std::string expected = kRule + "\t\t\t\tSignature Envelope\n" +
                                 "\nVersion 0.0"
                                 "\nhdr_length 0"
                                 "\nsigner_id_len 0"
                                 "\nsigner_name Null"
                                 "\nca serial num len 0"
                                 "\nca_serial_num Null"
                                 "\nca_name Null"
                                 "\ndigest_algo 0"
                                 "\nsign_algo 0"
                                 "\nmod_size 0"
                                 "\nkey_type 0"
                                 "\nkey_version 0x0"
                                 "\nsignature length 0"
                                 "\nsignature TLV offset 0"
                                 "\nsignature Null" +
                                 kRule;
    EXPECT_EQ(expected, dump_of(&env));
    // The bit alone switches the second signature lines on; with no stored bytes they show offset
    // 0 and "Null".
    env.bitfield = 1u << 12; // second signature seen but not kept
    const std::string with_second = dump_of(&env);
    EXPECT_NE(std::string::npos, with_second.find("\nSecond Signature TLV offset 0\nSecond Signature Null" + kRule));
    // A null record prints nothing at all, not even the ruling line.
    EXPECT_EQ("", dump_of(nullptr));
}

// Covers the named tags 0 to 14, then 15 as the first value past them, one larger value and the
// largest 32-bit value, which share the fallback text.
TEST(EnvelopeNames, TagNames) {
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "Do Not Use"},
        {1, "Version"},
        {2, "Total Header Length"},
        {3, "Signer identity Length"},
        {4, "Signer Name"},
        {5, "CA Serial Number"},
        {6, "CA Name"},
        {7, "Digest Algorithm"},
        {8, "Signature Algorithm"},
        {9, "Modulus Size"},
        {10, "Key Type"},
        {11, "Signed Hash"},
        {12, "Key Version"},
        {13, "SignedV2 Hash"},
        {14, "Key ID"},
        {15, "UNKNOWN TYPE"},
        {235, "UNKNOWN TYPE"},
        {UINT32_MAX, "UNKNOWN TYPE"},
    };
    for (const auto &[tag, name] : cases) EXPECT_STREQ(name, code_sign_env_decode_name(tag)) << tag;
}

} // namespace
