// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "keys/key_record_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

namespace {

using namespace keytest; // the record builders' vocabulary, used throughout

using Record = code_sign_key_record_v2;

// The same V2Fields object builds the record and supplies the expected values, so the comparisons
// follow the builder's defaults. Fields compared with literals, such as the product name, depend
// on those defaults staying as they are.
TEST(KeyRecordV2, ParsesEveryFieldOfASignedRecord) {
    V2Fields f;
    Bytes record = v2_record(f).pad_to_8().build();
    ASSERT_EQ(0u, record.size() % 8);
    // Two bytes that do not start a record come first, so the parser has to step over them. The
    // ptr1 check below then expects the record at buffer offset 2, not 0.
    Bytes buffer = concat({{0x00, 0x01}, record});
    Walk walk(buffer);
    Record rec{};
    ASSERT_EQ(cs::status::kOk, walk.v2(rec));

    EXPECT_EQ(0, std::memcmp(rec.env_version, f.env_version.data(), 2));
    EXPECT_EQ(0, std::memcmp(rec.key_usage, f.key_usage.data(), 2));
    EXPECT_EQ(0, std::memcmp(rec.start_timestamp, f.start_timestamp.data(), 8));
    EXPECT_EQ(0, std::memcmp(rec.end_timestamp, f.end_timestamp.data(), 8));
    EXPECT_EQ(1, rec.key_format);
    EXPECT_EQ(0, rec.key_payload_len);
    // The helper's fatal assertions return from the helper alone; this macro also stops the test,
    // so later checks do not run on a bad key. Dereferencing f.signature requires that the fields
    // hold a signature.
    ASSERT_NO_FATAL_FAILURE(
        keytest::expect_default_key(rec, rec.public_key, rec.public_key_size, f.public_key, *f.signature));
    EXPECT_EQ(1, rec.key_algo);
    EXPECT_STREQ("Development Sorrel Key", rec.product_name);
    // Tag n sets bit n - 1. Tags 1 to 7 give 0x7F and tags 17 to 23 give 0x7F0000, so a complete
    // signed record yields 0x7F007F.
    EXPECT_EQ(0x7F007Fu, rec.bitlist);
    EXPECT_EQ(KEY_RECORD_V2_SIGNED_TAG, rec.record_tag);
    EXPECT_EQ(0x0123456789abcdefull, rec.key_id);

    // The record is described as two spans around the signed hash value. The first starts at the
    // record itself and the second resumes after the hash TLV, and both point into the caller's
    // buffer, which must outlive their use.
    EXPECT_EQ(buffer.data() + 2, rec.ptr1);
    // size1 is the offset of the signed hash TLV, so the byte found there is its tag, 7.
    EXPECT_EQ(7, record[rec.size1]);
    // The gap between the spans is the hash TLV: a 3-byte header (one tag byte, two length bytes)
    // and 256 bytes of value.
    EXPECT_EQ(rec.ptr1 + rec.size1 + 3 + 256, rec.ptr2);
    // The two spans and the gap must add up to the whole record, padding included, so no byte is
    // left out or counted twice.
    EXPECT_EQ(record.size(), rec.size1 + 3 + 256 + rec.size2);
    EXPECT_EQ(buffer.size(), walk.list_offset);
    EXPECT_TRUE(walk.consistent());
}

// Kept apart from the rows of key_record_v1_test.cpp: the two parsers step on by different amounts
// past a bad start magic (8 bytes here, 7 there), print under different debug classes and leave
// different traces in the record, so each version has its own row type and failure test.
enum class Move { PastRecord, By8, ToEnd };

// One input record with the status, walk position and message it must produce. The test puts three
// bytes in front of the record, so offsets quoted in a message are 3 higher than offsets within
// the record.
struct FailureRow {
    const char *name;
    Bytes record;
    cs_status status;
    Move move;
    const char *message; // part of the output with the errors and verbose classes on
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name for the
// parameter, so it must stay in the same namespace as FailureRow.
void PrintTo(const FailureRow &row, std::ostream *os) { *os << row.name; }

// Starts a record with two valid 4-byte TLVs, so the TLV under test is reached after the loop has
// already advanced. The remaining tags are absent, which means a record that parses to its end
// still reports missing tags.
RecordBuilder with_tlvs() { return RecordBuilder::v2().tlv(17, {1}).tlv(18, {1}); }

// Offsets follow the layout: 3 prefix bytes, 12 record bytes before the first TLV and 8 bytes from
// with_tlvs put the next TLV at 23. A modulus there is reported at 26, after its 3-byte header. A
// lone 0x09 ends the area at 24. The "past the TLV area" rows declare one byte more than they
// supply, which separates the bounds check from the fixed-length checks. In the key info row, 266
// is 256 + 4 plus two 3-byte headers, for modulus and exponent.
const FailureRow kFailureRows[] = {
    {"revoked", v2_record().start_magic(0).build(), cs::status::kKeyRecordRevoked, Move::PastRecord, "\nThe key is marked to be revoked\n"},
    {"bad start magic", v2_record().start_magic(0x12345678).build(), cs::status::kKeyBadMagic, Move::By8,
     "\nThe key start magic is not valid"},
    {"end magic missing", v2_record().end_magic(0xBEEFCAFF).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "cs validate magic: End Magic (0xbeefcaff) not found at the end of the key record"},
    {"duplicate tag", v2_record().tlv(17, {1}).build(), cs::status::kKeyDuplicate, Move::PastRecord, "Type 17 already visited"},
    {"env version of 3 bytes", RecordBuilder::v2().tlv(1, {0, 0, 2}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (3) for type (Env Version)\n"},
    {"start timestamp of 7 bytes", RecordBuilder::v2().tlv(3, filler(7, 1)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (7) for type (Start Timestamp)\n"},
    {"key format of 2 bytes", RecordBuilder::v2().tlv(5, {1, 1}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (2) for type (Key Format)\n"},
    {"key type of 0 bytes", RecordBuilder::v2().tlv(17, {}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (0) for type (Key Type)\n"},
    {"key usage value past the TLV area", RecordBuilder::v2().header(2, 2).raw({0}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (2) for type (Key Usage)\n"},
    {"key info one short", v2_record({.key_info_len = 265}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid Key info length (265), mod size (256) + pub exp (4) + tlv is 266\n"},
    {"exponent of 5 bytes", v2_record({.exponent = {0, 0, 1, 0, 1}}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length 5 for type 21, sizeof pub_exp field: 0x4\n"},
    {"signed hash of 255 bytes", v2_record({.signature = filler(255, 2)}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (255) for type (Signed Hash)\n"},
    {"signed hash past the TLV area", with_tlvs().header(7, 256).raw(filler(255, 3)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (256) for type (Signed Hash)\n"},
    {"modulus larger than the inline area", v2_record({.public_key = filler(513, 4)}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (513) for type (Modulus). offset: "},
    {"modulus past the TLV area", with_tlvs().header(20, 64).raw(filler(63, 5)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (64) for type (Modulus). offset: 26\n"},
    {"key version of 2 bytes", with_tlvs().tlv(22, {'A', 'B'}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (2) for type (Key Version)\n"},
    {"product name past the TLV area", with_tlvs().header(23, 9).raw(filler(8, 6)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (9) for type (Product Name)\n"},
    {"unknown tag past the TLV area", with_tlvs().header(0x42, 20).raw(filler(19, 7)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: Invalid length (20) for type (UNKNOWN TYPE)\n"},
    {"TLV header cut by the end of the TLV area", with_tlvs().raw({0x09}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "parse cs v2: TLV at offset 23 runs past the end of the key record (24)\n"},
    {"pad byte mismatch", with_tlvs().raw({0xED, 0xED, 0x00, 0xED, 0xED}).build(), cs::status::kKeyBadPad, Move::PastRecord,
     "parse cs v2: Pad byte mismatch 0x0"},
    {"record runs past the buffer", v2_record().length_delta(1).build(), cs::status::kKeyBadLength, Move::ToEnd,
     "parse cs v2: Key record at offset 3 runs past the end of the key storage"},
    {"header cut by the buffer end", Bytes{0xCE, 0x01}, cs::status::kKeyBadLength, Move::ToEnd,
     "parse cs v2: Key record at offset 3 runs past the end of the key storage (5)\n"},
    {"bad start magic in the last 7 bytes", Bytes{0xBE, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04}, cs::status::kKeyBadMagic, Move::ToEnd,
     "\nThe key start magic is not valid"},
};

class KeyRecordV2Failure : public testing::TestWithParam<FailureRow> {};

TEST_P(KeyRecordV2Failure, StatusMoveAndMessage) {
    const FailureRow &row = GetParam();
    // The distinct product name lets the second call prove that it read this record and not
    // leftovers of the bad one.
    const Bytes good = v2_record({.product_name = "next"}).build();
    const Bytes &bad = row.record;
    Bytes buffer = concat({{0x00, 0x11, 0x22}, bad});
    // ToEnd rows must finish the buffer. A record whose length is one too large would otherwise
    // borrow its extra byte from the good record and no longer run past the end.
    if (row.move != Move::ToEnd)
        buffer = concat({buffer, good});
    Walk walk(buffer);
    Record rec{};
    cs_status status = 0;
    std::string text;
    {
        // Both objects live only to the end of this block, so the expectations below run after the
        // capture object is gone. Both classes are needed because the messages in the table do not
        // all belong to one class.
        DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
        cstest::StdoutCapture out;
        status = walk.v2(rec);
        text = out.take();
    }
    EXPECT_EQ(row.status, status);
    EXPECT_NE(std::string::npos, text.find(row.message)) << text;
    // The "hence break" line belongs to failures inside the TLV loop. A revoked record and a
    // missing end magic also move past the record but fail outside that loop, so they are excluded
    // here and the line must then be absent.
    const bool in_tlvs =
        row.move == Move::PastRecord && row.status != cs::status::kKeyRecordRevoked && text.find("End Magic") == std::string::npos;
    EXPECT_EQ(in_tlvs, text.find("parse cs v2: Error (" + std::to_string(row.status) +
                                 ") during key record parsing, hence break\n") != std::string::npos)
        << text;

    // After a bad start magic the walk moves 8 bytes from the record's start, to offset 11, and
    // not past the record, since its length cannot be relied on. PastRecord adds the full record
    // size to the prefix, and ToEnd leaves nothing to read.
    const size_t expected = row.move == Move::PastRecord ? 3 + bad.size()
                            : row.move == Move::By8      ? 3 + 8
                                                         : buffer.size();
    EXPECT_EQ(expected, walk.list_offset);
    EXPECT_TRUE(walk.consistent());
    if (row.move == Move::PastRecord) {
        // The next call starts at the record that follows.
        EXPECT_EQ(cs::status::kOk, walk.v2(rec));
        EXPECT_STREQ("next", rec.product_name);
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

// The failure rows of this version only (the other version's are in key_record_v1_test.cpp).
INSTANTIATE_TEST_SUITE_P(Rows, KeyRecordV2Failure, testing::ValuesIn(kFailureRows), keytest::row_name<FailureRow>);

TEST(KeyRecordV2, NullArgumentsAndEndOfBuffer) {
    Bytes buffer = v2_record().build();
    Walk walk(buffer);
    Record rec{};
    // These classes stay on for the whole test, so the empty output expected from the null calls
    // shows that they print nothing even with debugging enabled.
    DebugClasses all(0x3F);
    {
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_key_record_v2(nullptr, &rec, &walk.list_offset, walk.size));
        EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_key_record_v2(&walk.cursor, nullptr, &walk.list_offset, walk.size));
        EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_and_verify_key_record_v2(nullptr, &rec, 1, &walk.list_offset, walk.size));
        EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_and_verify_key_record_v2(&walk.cursor, nullptr, 1, &walk.list_offset, walk.size));
        EXPECT_EQ("", out.take());
        // A rejected call must leave the offset alone, so the caller can retry from the same
        // place.
        EXPECT_EQ(0u, walk.list_offset);
    }
    {
        // Offset and cursor describe the same position and have to be moved together.
        walk.list_offset = walk.size;
        walk.cursor = buffer.data() + walk.size;
        // A null buffer of size 0 must give the same result as a walk that has reached its end:
        // not found, rather than the general failure returned for null arguments.
        Walk empty(nullptr, 0);
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v2(rec));
        EXPECT_EQ(cs::status::kKeyRecordNotFound, empty.v2(rec));
        EXPECT_EQ(walk.size, walk.list_offset);
        // Each of the two calls prints its heading and nothing more, unlike the zero-filled buffer
        // below, which also reports an invalid header.
        EXPECT_EQ("Parse Code Sign Key Version 2...\nParse Code Sign Key Version 2...\n", out.take());
    }
    {
        // Zero bytes hold no record, so the search must consume the buffer to its end, offset 300,
        // and report not found instead of a malformed record.
        Bytes zeros(300, 0);
        Walk z(zeros);
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kKeyRecordNotFound, z.v2(rec));
        EXPECT_EQ(300u, z.list_offset);
        EXPECT_EQ("Parse Code Sign Key Version 2...\nInvalid header\n", out.take());
    }
}

// The record tag decides whether tag 7, the signed hash, is required: the mask is 0x7F007F for the
// signed tag and 0x7F003F for the other. Extra tags do no harm, so an unsigned record carrying a
// signature passes. Without the exponent, bit 20 is clear and 0x7F003F becomes 0x6F003F.
TEST(KeyRecordV2, RequiredTagsDependOnRecordTag) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Row {
        const char *name;
        uint8_t record_tag;
        bool signature;
        bool exponent;
        cs_status status;
        uint32_t bitlist;
    };
    const Row rows[] = {
        {"unsigned without signature", KEY_RECORD_V2_TAG, false, true, 0, 0x7F003F},
        {"unsigned with signature", KEY_RECORD_V2_TAG, true, true, 0, 0x7F007F},
        {"signed without signature", KEY_RECORD_V2_SIGNED_TAG, false, true, 32, 0x7F003F},
        {"unsigned without exponent", KEY_RECORD_V2_TAG, false, false, 32, 0x6F003F},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RecordBuilder b = RecordBuilder::v2(row.record_tag);
        // Tags 6, 19 and 21 are written as bare headers of length 0, and still count as present.
        // Algorithm 3 matters here, because an RSA key would have its key info length and exponent
        // checked.
        b.tlv(1, {0, 2}).tlv(2, {0, 1}).tlv(3, filler(8, 1)).tlv(4, filler(8, 2)).tlv(5, {1}).header(6, 0);
        b.tlv(17, {1}).tlv(18, {3}).header(19, 0).tlv(20, filler(56, 3));
        if (row.exponent)
            b.header(21, 0);
        b.tlv(22, {'C'}).tlv(23, keytest::text("lm"));
        if (row.signature)
            b.tlv(7, filler(256, 4));
        Bytes buffer = concat({b.build(), v2_record({.product_name = "next"}).build()});
        Walk walk(buffer);
        Record rec{};
        cs_status status = 0;
        std::string text;
        {
            DebugClasses errors(CS_DEBUG_ERRORS);
            cstest::StdoutCapture out;
            status = walk.v2(rec);
            text = out.take();
        }
        EXPECT_EQ(row.status, status);
        EXPECT_EQ(row.bitlist, rec.bitlist);
        if (row.status == cs::status::kKeyMissingTags) {
            char expected[128];
            std::snprintf(expected, sizeof expected,
                          "parse cs v2: Key record is missing tags, bitlist=0x%x exp_bitlist=0x%x\n", row.bitlist,
                          row.record_tag == KEY_RECORD_V2_TAG ? 0x7F003Fu : 0x7F007Fu);
            // The whole output is compared, so the missing-tags line must be the single error
            // printed. It shows both masks, and the bits that differ name the absent tags.
            EXPECT_EQ(expected, text);
        } else {
            EXPECT_EQ("", text);
        }
        // The record is kept, and the next call starts after it.
        EXPECT_STREQ("lm", rec.product_name);
        EXPECT_EQ('C', rec.key_version);
        // The same rec is passed again without being cleared here, so the tags noted for the first
        // record must not make those of the second look like duplicates.
        EXPECT_EQ(cs::status::kOk, walk.v2(rec));
        EXPECT_STREQ("next", rec.product_name);
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

// An overlong name is cut and reported but does not fail the record. The status here is missing
// tags in each case, because the records hold just four tags.
TEST(KeyRecordV2, ProductNameKeepsAtMost75Characters) {
    struct Row {
        size_t length;
        bool reported;
    };
    // 75 and 76 sit on either side of the limit: the first is stored whole and silently, the
    // second loses one character and is reported. Length 0 must give an empty string.
    for (const Row row : {Row{0, false}, Row{75, false}, Row{76, true}, Row{80, true}}) {
        SCOPED_TRACE(row.length);
        const std::string name = std::string(row.length, 'n');
        // The Product Name comes before the Key Version, so the version shows where the walk went on.
        Bytes buffer = with_tlvs().tlv(23, keytest::text(name)).tlv(22, {'K'}).build();
        Walk walk(buffer);
        Record rec{};
        std::string text;
        {
            DebugClasses errors(CS_DEBUG_ERRORS);
            cstest::StdoutCapture out;
            EXPECT_EQ(cs::status::kKeyMissingTags, walk.v2(rec));
            text = out.take();
        }
        // The comparison reads product_name as a C string, so a terminator has to follow the 75
        // kept characters.
        EXPECT_EQ(name.substr(0, 75), rec.product_name);
        // The walk must advance by the length declared in the record, not by the 75 characters
        // kept. Otherwise the leftover name bytes would be read as TLVs and the version would be
        // missed.
        EXPECT_EQ('K', rec.key_version);
        EXPECT_EQ(buffer.size(), walk.list_offset);
        EXPECT_EQ(row.reported, text.find("parse cs v2: Length " + std::to_string(row.length) +
                                          " for prod name exceeds max len 75\n") != std::string::npos)
            << text;
    }
}

// The exponent's treatment depends on the algorithm already seen, so the order of tags 18 and 21
// changes the result. These records lack other required tags, so even a well-read key ends with
// the missing-tags status.
TEST(KeyRecordV2, ExponentIsReadForRsaKeysOnly) {
    struct Row {
        const char *name;
        Bytes record;
        cs_status status;
        uint32_t pub_exp;
        uint16_t pub_exp_size;
        const char *message;
    };
    // The bytes 1, 0, 1 are read most significant first: 0x010001 is 65537, with size 3. Offset
    // 280 in the third row is 12 bytes before the first TLV, 3 for tag 19, 259 for the modulus, 3
    // for the exponent header and 3 for the header of tag 9.
    const Row rows[] = {
        {"LDWM key with an empty exponent",
         RecordBuilder::v2().tlv(18, {3}).header(19, 0).tlv(20, filler(56, 1)).header(21, 0).build(), 32, cs::status::kOk, 0,
         "Skipping exponent check for ECDSA or LDWM keys \n"},
        {"RSA key", RecordBuilder::v2().tlv(18, {1}).header(19, 265).tlv(20, filler(256, 1)).tlv(21, {1, 0, 1}).build(),
         32, 65537, 3, ""},
        // Before the algorithm is known the exponent's value bytes are read as TLVs: here an
        // unknown tag 9 of one byte.
        {"RSA key with the exponent before the algorithm",
         RecordBuilder::v2()
             .header(19, 266)
             .tlv(20, filler(256, 1))
             .tlv(21, {0x09, 0x00, 0x01, 0x55})
             .tlv(18, {1})
             .build(),
         32, 0, 0, "parse cs v2: Skipping unknown tag (0x9) at offset (280) len(1)\n"},
        // ... and here a second Env Version.
        {"exponent bytes read as a duplicate tag",
         RecordBuilder::v2().tlv(1, {0, 2}).tlv(21, {0x01, 0x00, 0x01}).tlv(18, {1}).build(), 30, 0, 0,
         "Type 1 already visited"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes record = row.record;
        Walk walk(record);
        Record rec{};
        std::string text;
        {
            DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
            cstest::StdoutCapture out;
            EXPECT_EQ(row.status, walk.v2(rec));
            text = out.take();
        }
        EXPECT_EQ(row.pub_exp, rec.pub_exp);
        EXPECT_EQ(row.pub_exp_size, rec.pub_exp_size);
        if (row.status == cs::status::kKeyMissingTags) {
            EXPECT_NE(0u, rec.bitlist & (1u << 20)); // tag 21 counts as seen
        }
        EXPECT_NE(std::string::npos, text.find(row.message)) << text;
        // Whether the exponent is read, skipped or mistaken for TLVs, the walk must still end at
        // the record's end.
        EXPECT_EQ(record.size(), walk.list_offset);
    }
}

// Parsing comes first, and the checks on type, algorithm and key version apply to a record that
// parsed. Key versions that are digits or lower-case letters are refused; the messages show them
// in hex, so '1' appears as 31 and 'a' as 61.
TEST(KeyRecordV2, ParseAndVerifyChecksTypeAlgorithmAndVersion) {
    struct Row {
        const char *name;
        V2Fields fields;
        uint32_t expected_type;
        cs_status status;
        const char *message;
    };
    // An expected type of 0x101 matches key type 1 because the comparison uses the low byte. A
    // type mismatch is reported through the status alone, hence its empty message.
    const Row rows[] = {
        {"RSA production key", {}, 1, cs::status::kOk, ""},
        {"expected type compared as a byte", {}, 0x101, cs::status::kOk, ""},
        {"LDWM key", {.key_algo = 3, .exponent = {}}, 1, cs::status::kOk, ""},
        {"rollover key when production expected", {.key_type = 3}, 1, cs::status::kKeyBadType, ""},
        {"unknown algorithm",
         {.key_algo = 2, .exponent = {}},
         1,
         cs::status::kKeyUnknownSignatureAlgorithm,
         "cs parse v2: Invalid Key RSA Algorithm. (0x2). Expecting (0x1 or 0x3)"},
        {"digit key version", {.key_version = '1'}, 1, cs::status::kKeyBadVersion, "cs parse v2:Invalid key rec key version 31"},
        {"lower-case key version", {.key_version = 'a'}, 1, cs::status::kKeyBadVersion, "cs parse v2:Invalid key rec key version 61"},
        {"parse failure passed on", {.key_info_len = 1}, 1, cs::status::kKeyBadLength, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes buffer = v2_record(row.fields).build();
        Walk walk(buffer);
        Record rec{};
        std::string text;
        {
            DebugClasses errors(CS_DEBUG_ERRORS);
            cstest::StdoutCapture out;
            EXPECT_EQ(row.status, code_sign_parse_and_verify_key_record_v2(&walk.cursor, &rec, row.expected_type,
                                                                           &walk.list_offset, walk.size));
            text = out.take();
        }
        // The row's message is not used for a parse failure. The text must come from the parser,
        // with its "parse cs v2" prefix, and the absence of "cs parse v2" shows that the later
        // checks printed nothing.
        if (row.status == cs::status::kKeyBadLength) {
            EXPECT_NE(std::string::npos, text.find("parse cs v2: Invalid Key info length")) << text;
            EXPECT_EQ(std::string::npos, text.find("cs parse v2")) << text;
        } else {
            EXPECT_EQ(row.message, text);
        }
        // The offset moves past the record even when verification refuses it, so a caller can go
        // on to the next key.
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

// Cleanup must accept a null pointer as well as a record that was never parsed. The expected text
// joins the output of both calls in order, so swapping them would break the comparison.
TEST(KeyRecordV2, CleanupReleasesNothing) {
    DebugClasses all(0x3F);
    Record rec{};
    cstest::StdoutCapture out;
    code_sign_cleanup_key_record_v2(nullptr);
    code_sign_cleanup_key_record_v2(&rec);
    EXPECT_EQ("\ncs cleanup: key_rec pointer is null, return\nNo memory to cleanup for Key record version 2...\n",
              out.take());
}

} // namespace
