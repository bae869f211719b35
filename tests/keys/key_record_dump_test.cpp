// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keys/key_record_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

namespace {

using keytest::Bytes;
using keytest::DebugClasses;
using keytest::v1_record;
using keytest::V1Fields;
using keytest::v2_record;
using keytest::V2Fields;
using keytest::Walk;

// Both dumps print this line before and after the fields, so the expected texts are built around
// it.
const std::string kRule = "##################################";

// A 10-byte modulus ends in a partial word of two bytes; a 5-byte signature in one of one byte.
const V1Fields kShortKey = {.key_type = 2,
                            .modulus = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0x0C},
                            .exponent = {0x01, 0x00, 0x01},
                            .key_version = 'B',
                            .product_name = "Dump Key",
                            .signature = Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01}};

// The modulus and signature print as big-endian 4-byte words in plain hex, with no leading zeros
// and no separators. The short key's words 01020304, 0000000A and 0B0C give 1020304, a and b0c,
// joined as 1020304ab0c. Its key info length is 10 + 3 + 6 = 19.
TEST(KeyRecordDump, Version1) {
    struct Row {
        const char *name;
        V1Fields fields;
        std::string text;
    };
    const Row rows[] = {
        {"signed key with partial last words", kShortKey,
         "\n" + kRule +
             "\n       KEY RECORD INFO\nKey Type: 0x2\nKey Signature Algorithm: 0x1\n"
             "Key Info Length: 19\nModulus size: 10\nModulus:\n 1020304ab0cPublic Exponent size: (3)\n"
             "Public Exponent: 10001\nProduct Name : Dump Key\nKey Signature Size: 5\nKey Signature: \n deadbeef1\n" +
             kRule + "\n"},
        {"rollover key without signature",
         {.key_type = 3, .modulus = {0x00, 0x00, 0x10, 0x00}, .signature = std::nullopt},
         "\n" + kRule +
             "\n       KEY RECORD INFO\nKey Type: 0x3\nKey Signature Algorithm: 0x1\n"
             "Key Info Length: 14\nModulus size: 4\nModulus:\n 1000Public Exponent size: (4)\n"
             "Public Exponent: 10001\nProduct Name : Development Production Key\nKey Signature Size: 0\n"
             "Key Signature: \n Not present\n" +
             kRule + "\n"},
    };
    // Kept apart from the version-2 loop below: a version-1 record must parse cleanly and owns
    // arrays to release; a version-2 one may lack tags and still dump, and owns nothing.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes buffer = v1_record(row.fields).build();
        Walk walk(buffer);
        code_sign_key_record rec{};
        ASSERT_EQ(cs::status::kOk, walk.v1(rec));
        // Capturing starts after the parse, so the expected text holds the dump's output alone.
        cstest::StdoutCapture out;
        dump_key_record_info(&rec);
        EXPECT_EQ(row.text, out.take());
        code_sign_cleanup_key_record(&rec);
    }
    cstest::StdoutCapture out;
    // A null record prints nothing, not even the frame line.
    dump_key_record_info(nullptr);
    EXPECT_EQ("", out.take());
    // A record with nothing parsed: no modulus words, no product name.
    code_sign_key_record empty{};
    cstest::StdoutCapture out_empty;
    dump_key_record_info(&empty);
    const std::string text = out_empty.take();
    EXPECT_NE(std::string::npos, text.find("Modulus size: 0\nModulus:\n Public Exponent size: (0)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Product Name : Not present\n")) << text;
}

// With CS_DEBUG_KEY on, the parser itself prints the modulus and then the signature, each after a
// line break and in the same word format as the dump. The debug class and the capture must be in
// place before the parse, as no dump function is called here.
TEST(KeyRecordDump, KeyClassShowsKeyMaterialWhileParsing) {
    Bytes buffer = v1_record(kShortKey).build();
    Walk walk(buffer);
    code_sign_key_record rec{};
    DebugClasses key(CS_DEBUG_KEY);
    cstest::StdoutCapture out;
    ASSERT_EQ(cs::status::kOk, walk.v1(rec));
    EXPECT_EQ("\n1020304ab0c\ndeadbeef1", out.take());
    code_sign_cleanup_key_record(&rec);
}

TEST(KeyRecordDump, Version2) {
    // "%02x" words: 0x00000005 shows as "05".
    Bytes signature(256, 0);
    // Bytes 0 to 3 form the word 0x01000000, printed as 1000000, and bytes 4 to 7 form 0x00000005;
    // joined they read 100000005 in the first row. The first byte must not be zero there, or the
    // dump would report the signature as not present.
    signature[0] = 0x01;
    signature[7] = 0x05;
    const Bytes key = {0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02};
    uint16_t usage = 0;
    const uint8_t usage_bytes[2] = {0x00, 0x01};
    // The expected usage value is the two bytes copied into a host-order integer: 00 01 reads as
    // 0x100 on a little-endian machine and as 0x1 on a big-endian one. Formatting the line at run
    // time keeps the rows valid on both.
    std::memcpy(&usage, usage_bytes, 2);
    char usage_line[32];
    std::snprintf(usage_line, sizeof usage_line, "Key Usage: 0x%x\n", usage);
    const std::string head_rsa = "\n" + kRule + "\n       KEY RECORD INFO\nKey ID: 0x123456789abcdef\n" + usage_line +
                                 "Key Format: 0x1\nKey Type: 0x1\nKey Algorithm: 0x1\n";
    // A 256-byte signature has 64 words; the first two are spelled out in the row, which leaves 62
    // zero words.
    std::string zeros;
    for (int i = 0; i < 62; ++i)
        zeros += "00";

    // With this signature the dump still prints the size as 256, but reports the value as not
    // present.
    Bytes unsigned_zero(256, 0);
    struct Row {
        const char *name;
        V2Fields fields;
        std::string text;
    };
    // The key algorithm selects the layout: 1 prints modulus, exponent and signature, while 3
    // prints a public key with neither exponent nor signature lines. The RSA rows' key info length
    // is 6 + 3 + 6 = 15.
    const Row rows[] = {
        {"RSA key with signature",
         {.public_key = key, .exponent = {0x01, 0x00, 0x01}, .product_name = "Sorrel", .signature = signature},
         head_rsa +
             "Key Info Length: 15\nModulus size: 6\nModulus:\n a0b0c0d102Public Exponent size: (3)\n"
             "Public Exponent: 10001\nProduct Name : Sorrel\nKey Signature Size: 256\nKey Signature: \n "
             "100000005" +
             zeros + "\n" + kRule + "\n"},
        {"LDWM key without signature",
         {.record_tag = KEY_RECORD_V2_TAG,
          .key_algo = 3,
          .public_key = key,
          .exponent = {},
          .key_info_len = 0,
          .product_name = "",
          .signature = std::nullopt},
         "\n" + kRule + "\n       KEY RECORD INFO\nKey ID: 0x123456789abcdef\n" + usage_line +
             "Key Format: 0x1\nKey Type: 0x1\nKey Algorithm: 0x3\nKey Info Length: 0\nPublic key size: 6 \n"
             "Public Key Value: \na0b0c0d102Product Name : Not present\n\n" +
             kRule + "\n"},
        {"signature starting with a zero byte",
         {.public_key = key, .exponent = {0x01, 0x00, 0x01}, .product_name = "Z", .signature = unsigned_zero},
         head_rsa +
             "Key Info Length: 15\nModulus size: 6\nModulus:\n a0b0c0d102Public Exponent size: (3)\n"
             "Public Exponent: 10001\nProduct Name : Z\nKey Signature Size: 256\nKey Signature: \n "
             "Not present \n\n" +
             kRule + "\n"},
    };
    // Kept apart from the version-1 loop above: this record may lack tags and still dump.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes buffer = v2_record(row.fields).build();
        Walk walk(buffer);
        code_sign_key_record_v2 rec{};
        const cs_status status = walk.v2(rec);
        // Either status leaves a struct that can be dumped; with another one the comparison below
        // would say nothing about the dump.
        ASSERT_TRUE(status == cs::status::kOk || status == cs::status::kKeyMissingTags) << status;
        cstest::StdoutCapture out;
        dump_key_record_info_v2(&rec);
        EXPECT_EQ(row.text, out.take());
    }
    cstest::StdoutCapture out;
    dump_key_record_info_v2(nullptr);
    EXPECT_EQ("", out.take());
}

} // namespace
