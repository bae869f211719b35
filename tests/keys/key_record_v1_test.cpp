// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/alloc.hpp"
#include "keys/key_record_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

namespace {

using namespace keytest; // the record builders' vocabulary, used throughout

// Releases the record's arrays when a test ends, whatever it asserted.
struct Record : code_sign_key_record {
    // Zeroing the base makes the array pointers null, so the destructor can run cleanup even if no
    // parse ever filled the record.
    Record() : code_sign_key_record{} {}
    ~Record() { code_sign_cleanup_key_record(this); }
};

// The default fields end at offset 576: 7 header bytes, 310 bytes of TLVs up to the Signed Hash,
// and 259 for that TLV. Padding to a multiple of 8 adds one run of 4, and the end magic brings the
// record to 584 bytes.
TEST(KeyRecordV1, ParsesEveryFieldOfAShippedRecord) {
    V1Fields f;
    Bytes record = v1_record(f).pad_to_8().build();
    ASSERT_EQ(0u, record.size() % 8);
    // A second record follows, so a parser that ran on to the end of the buffer would fail the
    // offset check below.
    Bytes buffer = concat({record, v1_record().pad_to_8().build()});
    Walk walk(buffer);
    Record rec;
    ASSERT_EQ(cs::status::kOk, walk.v1(rec));

    ASSERT_NO_FATAL_FAILURE(keytest::expect_default_key(rec, rec.modulus, rec.modulus_size, f.modulus, *f.signature));
    EXPECT_EQ(1, rec.sig_algo);
    EXPECT_STREQ("Development Production Key", rec.product_name);
    EXPECT_EQ(0xFFu, rec.bitlist);

    // The signed parts: everything but the Signed Hash TLV.
    EXPECT_EQ(buffer.data(), rec.ptr1);
    // The first signed part starts at the record tag and stops just before the Signed Hash, so its
    // size is also the offset of tag 8, here 317. The next two bytes are that TLV's big-endian
    // length, 0x0100 for 256.
    const uint32_t tag8 = rec.size1;
    EXPECT_EQ(8, record[tag8]);
    EXPECT_EQ(0x01, record[tag8 + 1]);
    EXPECT_EQ(0x00, record[tag8 + 2]);
    EXPECT_EQ(buffer.data() + tag8 + 3 + 256, rec.ptr2);
    // The second part runs from the end of the signature through the end magic: 584 - 576 = 8
    // bytes, of which 4 are padding.
    EXPECT_EQ(record.size(), tag8 + 3 + 256 + rec.size2);
    EXPECT_TRUE(std::all_of(record.begin() + tag8 + 259, record.end() - 4, [](uint8_t b) { return b == 0xEB; }));

    EXPECT_EQ(record.size(), walk.list_offset);
    EXPECT_TRUE(walk.consistent());
}

// Kept apart from the rows of key_record_v2_test.cpp: the two parsers step on by different amounts
// past a bad start magic (7 bytes here, 8 there), print under different debug classes and leave
// different traces in the record, so each version has its own row type and failure test.
enum class Move { PastRecord, By7, ToEnd };

// One malformed record with the outcome expected from the first parse call. The message is matched
// as a fragment, so a row can name just the part that tells its failure from others with the same
// status.
struct FailureRow {
    const char *name;
    Bytes record;
    cs_status status;
    Move move;
    const char *message; // part of the level-4 output
};

// A valid start for rows that break a later TLV: 7 header bytes and two 4-byte TLVs, so whatever a
// row appends begins at offset 15.
RecordBuilder with_tlvs() { return RecordBuilder::v1().tlv(1, {1}).tlv(2, {1}); }

// Rows with a TLV that is too long leave its value one byte short, so accepting it would take in
// the end magic's first byte. In the pad mismatch row, offset 15 is a complete one-byte run, and
// the next run, from 16 to 19, breaks at 17. In the row after it, tag 0x10 with length 0 fills
// offsets 15 to 17, so the run from 18 also needs 19, which holds 0xBE from the end magic.
const FailureRow kFailureRows[] = {
    {"revoked", v1_record().start_magic(0).build(), cs::status::kKeyBadType, Move::PastRecord,
     "code_sign_parse_key_record: The key needs to be replaced as it is marked to be revoked"},
    {"bad start magic", v1_record().start_magic(0xAB1234CE).build(), cs::status::kKeyBadMagic, Move::By7,
     "code_sign_parse_key_record: The key start magic is not valid"},
    {"end magic missing", v1_record().end_magic(0xBEEFCAFF).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "End Magic (0xbeefcaff) not found at the end of the key record"},
    {"duplicate tag", v1_record().tlv(6, {'B'}).build(), cs::status::kKeyDuplicate, Move::PastRecord, "Type 6 already visited"},
    {"key type of 2 bytes", RecordBuilder::v1().tlv(1, {1, 1}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "code_sign_parse_key_record: Invalid length (2) for type (Key Type)"},
    {"signature algorithm of 0 bytes", RecordBuilder::v1().tlv(2, {}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (0) for type (Signature Algorithm)"},
    {"key info one short", v1_record({.key_info_len = 265}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "sum of mod size (256) + pub exp (4) + overhead  is 266"},
    {"exponent of 5 bytes", v1_record({.exponent = {0, 0, 1, 0, 1}}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "code_sign_parse_key_record:Invalid length 5 for type 5, sizeof pub_exp field: 4"},
    {"exponent before modulus", with_tlvs().header(3, 266).tlv(5, {0, 1, 0, 1}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "sum of mod size (0) + pub exp (4) + overhead  is 10"},
    {"key version of 2 bytes", with_tlvs().tlv(6, {'A', 'B'}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (2) for type (Key Version)"},
    {"modulus past the TLV area", with_tlvs().header(4, 40).raw(filler(39, 5)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (40) for type (Modulus)"},
    {"exponent past the TLV area", with_tlvs().header(5, 4).raw({0, 1, 0}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (4) for type (Public Exponent)"},
    {"product name past the TLV area", with_tlvs().header(7, 9).raw(filler(8, 6)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (9) for type (Product Name)"},
    {"signature past the TLV area", with_tlvs().header(8, 256).raw(filler(255, 7)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (256) for type (Signed Hash)"},
    {"key type value would be the end magic", RecordBuilder::v1().tlv(2, {1}).header(1, 1).build(), cs::status::kKeyBadLength,
     Move::PastRecord, "Invalid length (1) for type (Key Type)"},
    {"unknown tag past the TLV area", with_tlvs().header(0x42, 20).raw(filler(19, 8)).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "Invalid length (20) for type (UNKNOWN TYPE)"},
    {"TLV header cut by the end of the TLV area", with_tlvs().raw({0x09, 0x00}).build(), cs::status::kKeyBadLength, Move::PastRecord,
     "code_sign_parse_key_record: TLV at offset 15 runs past the end of the key record (17)"},
    {"pad byte mismatch", with_tlvs().raw({0xEB, 0xEB, 0x00, 0xEB}).build(), cs::status::kKeyBadPad, Move::PastRecord,
     "Pad byte mismatch 0x0"},
    {"pad run into the end magic", with_tlvs().raw({0x10, 0x00, 0x00, 0xEB}).build(), cs::status::kKeyBadPad, Move::PastRecord,
     "Pad byte mismatch 0xbe"},
    {"record runs past the buffer", v1_record().length_delta(1).build(), cs::status::kKeyBadLength, Move::ToEnd,
     "code_sign_parse_key_record: Key record at offset 3 runs past the end of the key storage"},
    {"revoked record runs past the buffer", v1_record().start_magic(0).length_delta(9).build(), cs::status::kKeyBadLength, Move::ToEnd,
     "runs past the end of the key storage"},
    {"header cut by the buffer end", Bytes{0xAE, 0x01, 0x00, 0xAB, 0x12}, cs::status::kKeyBadLength, Move::ToEnd,
     "Key record at offset 3 runs past the end of the key storage (8)"},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name on
// failure; otherwise it would fall back to dumping the struct's raw bytes.
void PrintTo(const FailureRow &row, std::ostream *os) { *os << row.name; }

// The fixture holds no state; it exists to carry the row as the test's parameter.
class KeyRecordV1Failure : public testing::TestWithParam<FailureRow> {};

// Each failure has its status and cursor movement, and the walk can go on to the next record.
TEST_P(KeyRecordV1Failure, StatusMoveAndMessage) {
    const FailureRow &row = GetParam();
    // The distinct product name proves later that the walk reached this record and did not read
    // fields out of the broken one.
    const Bytes good = v1_record({.product_name = "next"}).pad_to_8().build();
    const Bytes &bad = row.record;
    // Three stray bytes come first, so the parser has to search for the tag, and a movement
    // counted from the buffer's start instead of the record's would show.
    Bytes buffer = concat({{0x00, 0x11, 0x22}, bad});
    // A row that must run past the storage gets no follower, because the extra bytes would make
    // its overstated length fit.
    if (row.move != Move::ToEnd)
        buffer = concat({buffer, good});
    Walk walk(buffer);
    Record rec;
    DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    EXPECT_EQ(row.status, walk.v1(rec));
    const std::string text = out.take();
    EXPECT_NE(std::string::npos, text.find(row.message)) << text;

    // A bad start magic skips the 7 header bytes alone, giving offset 10, because the length
    // beside a wrong magic is not relied on. The other failures inside the buffer skip the whole
    // record.
    const size_t expected = row.move == Move::PastRecord ? 3 + bad.size()
                            : row.move == Move::By7      ? 3 + 7
                                                         : buffer.size();
    EXPECT_EQ(expected, walk.list_offset);
    EXPECT_TRUE(walk.consistent());
    // In the duplicate tag row all three arrays have been filled before the second tag 6 turns up,
    // so null pointers here mean that the parser released them itself.
    EXPECT_EQ(nullptr, rec.modulus);
    EXPECT_EQ(nullptr, rec.product_name);
    EXPECT_EQ(nullptr, rec.key_signature);
    // This leaves the duplicate tag and pad rows. The three excluded statuses are also returned
    // for failures in the record's header or bounds, where this closing message is not required.
    if (row.status != cs::status::kKeyBadLength && row.status != cs::status::kKeyBadType && row.status != cs::status::kKeyBadMagic) {
        EXPECT_NE(std::string::npos, text.find("code_sign_parse_key_record:Error (" + std::to_string(row.status) +
                                               ") during key record parsing, hence break"))
            << text;
    }

    // Whatever failed, the record that follows is still found.
    cs_status status = 0;
    // One call may not be enough: after a bad start magic the walk resumes inside the broken
    // record. Cleanup comes before each parse because the same struct is filled again.
    do {
        code_sign_cleanup_key_record(&rec);
        status = walk.v1(rec);
        ASSERT_TRUE(walk.consistent());
    } while (status != cs::status::kOk && status != cs::status::kKeyRecordNotFound);
    if (row.move == Move::ToEnd) {
        EXPECT_EQ(cs::status::kKeyRecordNotFound, status);
    } else {
        EXPECT_EQ(cs::status::kOk, status);
        EXPECT_STREQ("next", rec.product_name);
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

// The failure rows of this version only (the other version's are in key_record_v2_test.cpp).
INSTANTIATE_TEST_SUITE_P(Rows, KeyRecordV1Failure, testing::ValuesIn(kFailureRows), keytest::row_name<FailureRow>);

// Each pointer argument is null in turn while the others are valid. The three calls give the same
// message, which ends without a line break, so the captured copies run together.
TEST(KeyRecordV1, NullArgumentsFailWithoutMoving) {
    Bytes buffer = v1_record().build();
    Walk walk(buffer);
    Record rec;
    DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_key_record(nullptr, &rec, &walk.list_offset, walk.size));
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_key_record(&walk.cursor, nullptr, &walk.list_offset, walk.size));
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_key_record(&walk.cursor, &rec, nullptr, walk.size));
    EXPECT_EQ("code_sign_parse_key_record: key buffer or key record pointer passed is null"
              "code_sign_parse_key_record: key buffer or key record pointer passed is null"
              "code_sign_parse_key_record: key buffer or key record pointer passed is null",
              out.take());
    EXPECT_EQ(0u, walk.list_offset);
    EXPECT_EQ(buffer.data(), walk.cursor);
}

TEST(KeyRecordV1, EndOfBufferCases) {
    // With these debug classes on, an empty capture shows that the parser stayed silent, not that
    // its output was switched off.
    DebugClasses all(0x3F);
    {
        // An exhausted walk, and the empty storage a hardware key source may hand out.
        Bytes buffer = v1_record().build();
        Walk walk(buffer);
        // Offset and cursor are moved together, as the parser does; setting one alone would
        // describe a position that no walk can reach.
        walk.list_offset = walk.size;
        walk.cursor = buffer.data() + walk.size;
        Record rec;
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v1(rec));
        EXPECT_EQ(walk.size, walk.list_offset);
        // Null storage of size 0 is already exhausted at offset 0, so the parser must answer
        // before it reads through the cursor.
        Walk empty(nullptr, 0);
        EXPECT_EQ(cs::status::kKeyRecordNotFound, empty.v1(rec));
        EXPECT_EQ(nullptr, empty.cursor);
        EXPECT_EQ("", out.take());
    }
    {
        // A sector size that does not fit a signed 32-bit number stops the scan before it starts.
        Bytes buffer(16, 0);
        // 0x80000000 is one more than the largest signed 32-bit value. The buffer really has 16
        // bytes, so the size must be refused before anything is scanned.
        Walk walk(buffer.data(), 0x80000000u);
        Record rec;
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v1(rec));
        EXPECT_EQ(0u, walk.list_offset);
        EXPECT_EQ("code_sign_parse_key_record: Invalid key sector size", out.take());
    }
    {
        // The built-in revocation storage: 300 zeros.
        Bytes buffer(300, 0);
        Walk walk(buffer);
        Record rec;
        cstest::StdoutCapture out;
        // No byte matches the record tag, so the scan uses up all 300 bytes and leaves the walk at
        // the end.
        EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v1(rec));
        EXPECT_EQ(300u, walk.list_offset);
        EXPECT_TRUE(walk.consistent());
        EXPECT_EQ("code_sign_parse_key_record: No new key records found"
                  "code_sign_parse_key_record: key tlv parser reached end of the buffer",
                  out.take());
    }
}

TEST(KeyRecordV1, EmptyRecordHasAllTagsMissing) {
    // The smallest complete record: tag, length 0, start magic and end magic, 1 + 2 + 4 + 4 = 11
    // bytes. The length counts the TLV bytes alone. The twelfth byte lies outside the record and
    // shows that the walk stops at its end.
    Bytes buffer = {0xAE, 0x00, 0x00, 0xAB, 0x12, 0x34, 0xCD, 0xBE, 0xEF, 0xCA, 0xFE, 0x00};
    Walk walk(buffer);
    Record rec;
    DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    EXPECT_EQ(cs::status::kKeyMissingTags, walk.v1(rec));
    EXPECT_EQ(11u, walk.list_offset);
    EXPECT_TRUE(walk.consistent());
    EXPECT_EQ(0u, rec.bitlist);
    EXPECT_EQ("code_sign_parse_key_record: Key Record TLV has some tags missing"
              "\nTag: Key Type missing\nTag: Signature Algorithm missing\nTag: Key Info Length missing"
              "\nTag: Modulus missing\nTag: Public Exponent missing\nTag: Key Version missing"
              "\nTag: Product Name missing\nTag: Signed Hash missing",
              out.take());
}

TEST(KeyRecordV1, RequiredTagsDependOnKeyType) {
    // Tag n sets bit n - 1 in the bitlist. Tags 1 to 8 give 0xFF, and leaving out the Signed Hash,
    // tag 8, gives 0x7F.
    EXPECT_EQ(0xFFu, cs_get_key_bitfield_val());
    EXPECT_EQ(0x7Fu, cs_get_rev_key_bitfield_val());
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Row {
        uint8_t key_type;
        int flags;
        cs_status status;
        const char *output;
    };
    // The same unsigned record is complete for key type 3 and incomplete for type 1. With
    // CS_DEBUG_KEY added, the report lists the tags that are present as well as the missing one.
    const Row rows[] = {
        {3, CS_DEBUG_ERRORS, cs::status::kOk, ""},
        {1, CS_DEBUG_ERRORS, cs::status::kKeyMissingTags,
         "code_sign_parse_key_record: Key Record TLV has some tags missing\nTag: Signed Hash missing"},
        {1, CS_DEBUG_ERRORS | CS_DEBUG_KEY, cs::status::kKeyMissingTags,
         "code_sign_parse_key_record: Key Record TLV has some tags missing"
         "\nTag: Key Type present\nTag: Signature Algorithm present\nTag: Key Info Length present"
         "\nTag: Modulus present\nTag: Public Exponent present\nTag: Key Version present"
         "\nTag: Product Name present\nTag: Signed Hash missing"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key_type);
        Bytes buffer = v1_record({.key_type = row.key_type, .signature = std::nullopt}).build();
        Walk walk(buffer);
        Record rec;
        cs_status status = 0;
        std::string text;
        {
            // The inner block limits the debug classes and the capture to the parse call; status
            // and text are declared outside it so that the checks can use them.
            DebugClasses flags(row.flags);
            cstest::StdoutCapture out;
            status = walk.v1(rec);
            text = out.take();
        }
        EXPECT_EQ(row.status, status);
        if (row.flags & CS_DEBUG_KEY) {
            // The key class also shows the modulus words; keep the report only.
            text = text.substr(text.find("code_sign_parse_key_record: Key Record"));
        }
        EXPECT_EQ(row.output, text);
        // The record is kept either way, and the walk moves past it.
        EXPECT_EQ(0x7Fu, rec.bitlist);
        EXPECT_STREQ("Development Production Key", rec.product_name);
        EXPECT_EQ(nullptr, rec.key_signature);
        // The second signed part begins after the signature, so without a Signed Hash it stays
        // null and empty.
        EXPECT_EQ(nullptr, rec.ptr2);
        EXPECT_EQ(0u, rec.size2);
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

// The key info length must equal modulus size + exponent size + 6. A 256-byte modulus needs 266
// with a 4-byte exponent and 265 with a 3-byte one; the last two rows swap the lengths. Both
// exponents encode 65537, so the size is what decides.
TEST(KeyRecordV1, KeyInfoLengthMatchesExponentSize) {
    struct Row {
        uint16_t key_info_len;
        Bytes exponent;
        cs_status status;
    };
    const Row rows[] = {
        {266, {0x00, 0x01, 0x00, 0x01}, cs::status::kOk},
        {265, {0x01, 0x00, 0x01}, cs::status::kOk},
        {265, {0x00, 0x01, 0x00, 0x01}, cs::status::kKeyBadLength},
        {266, {0x01, 0x00, 0x01}, cs::status::kKeyBadLength},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key_info_len);
        Bytes buffer = v1_record({.exponent = row.exponent, .key_info_len = row.key_info_len}).build();
        Walk walk(buffer);
        Record rec;
        ASSERT_EQ(row.status, walk.v1(rec));
        // Accepted or refused, the record is passed in full.
        EXPECT_EQ(buffer.size(), walk.list_offset);
        if (row.status == cs::status::kOk) {
            EXPECT_EQ(65537u, rec.pub_exp);
            EXPECT_EQ(row.exponent.size(), rec.pub_exp_size);
        }
    }
}

// The public exponent is 3 or 4 bytes long; one byte fewer or more is refused, each with a
// key info length that agrees with it, so that only the exponent's own size decides.
TEST(KeyRecordV1, ExponentOfThreeOrFourBytesOnly) {
    struct Row {
        Bytes exponent;
        cs_status status;
        uint32_t value;
    };
    const Row rows[] = {
        {{0x03}, cs::status::kKeyBadLength, 0},
        {{0x01, 0x01}, cs::status::kKeyBadLength, 0},
        {{0x01, 0x00, 0x01}, cs::status::kOk, 65537},
        {{0x00, 0x01, 0x00, 0x03}, cs::status::kOk, 65539},
        {{0x00, 0x00, 0x01, 0x00, 0x01}, cs::status::kKeyBadLength, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.exponent.size());
        const auto key_info_len = static_cast<uint16_t>(256 + row.exponent.size() + 6);
        Bytes buffer = v1_record({.exponent = row.exponent, .key_info_len = key_info_len}).build();
        Walk walk(buffer);
        Record rec;
        ASSERT_EQ(row.status, walk.v1(rec));
        if (row.status == cs::status::kOk) {
            EXPECT_EQ(row.value, rec.pub_exp);
        }
    }
}

// A run that starts on a multiple of 4 is four bytes long, not empty. Here the first run takes one
// byte, from 575 to 576, and the second takes four, up to 580; the end magic then completes 584
// bytes.
TEST(KeyRecordV1, PadRunsEndOnMultiplesOfFour) {
    // A 25-character product name puts the end of the signature at offset 575.
    RecordBuilder b = v1_record({.product_name = std::string(25, 'p')});
    ASSERT_EQ(575u, b.offset());
    b.pad();
    ASSERT_EQ(576u, b.offset());
    b.pad();
    ASSERT_EQ(580u, b.offset());
    Bytes record = b.build();
    ASSERT_EQ(0xEB, record[575]);
    ASSERT_EQ(0xEB, record[579]);

    Walk walk(record);
    Record rec;
    EXPECT_EQ(cs::status::kOk, walk.v1(rec));
    EXPECT_EQ(584u, walk.list_offset);
    // Nine bytes follow the signature: five of padding and four of end magic.
    EXPECT_EQ(584u - 575u, rec.size2);

    // A broken run at 576 is refused.
    record[578] = 0x00;
    // A new walk is needed because the first one already stands at the end of the record. The
    // changed byte is the third of the run from 576 to 579.
    Walk broken(record);
    Record rec2;
    EXPECT_EQ(cs::status::kKeyBadPad, broken.v1(rec2));
    EXPECT_EQ(584u, broken.list_offset);
}

// Unknown tags are stepped over by their length and leave no bit in the bitlist, so the eight
// known tags after them still make a complete record.
TEST(KeyRecordV1, UnknownTagsAndStrayBytesAreSkipped) {
    RecordBuilder b = RecordBuilder::v1().tlv(0, {9}).tlv(0x42, {1, 2, 3});
    Bytes buffer = concat({{0x01, 0x02, 0x03, 0x04, 0x05}, keytest::v1_tlvs(b).build()});

    Walk walk(buffer);
    Record rec;
    DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    EXPECT_EQ(cs::status::kOk, walk.v1(rec));
    // The reported offsets count from the record's first byte, not from the buffer: the header
    // ends at 7, and the first unknown TLV takes 4 bytes, which puts the second at 11. The five
    // stray bytes do not count.
    EXPECT_EQ("Skipping unknown tag (0x0) at offset (7) len(1)Skipping unknown tag (0x42) at offset (11) len(3)",
              out.take());
    EXPECT_EQ(0xFFu, rec.bitlist);
    EXPECT_EQ(buffer.data() + 5, rec.ptr1);
    EXPECT_EQ(buffer.size(), walk.list_offset);
}

TEST(KeyRecordV1, AllocationFailureReleasesEverything) {
    Bytes buffer = v1_record().pad_to_8().build();
    {
        Walk walk(buffer);
        Record rec;
        // A run with no forced failure fixes the number of allocations at three, which the rows
        // below rely on to reach each of them.
        cs::test::fail_allocation(0);
        ASSERT_EQ(cs::status::kOk, walk.v1(rec));
        EXPECT_EQ(3u, cs::test::allocations());
    }
    struct Row {
        unsigned fail_at;
        int bytes;
    };
    // The sizes show the order of allocation: modulus, product name, signature. Each has one byte
    // more than its value, for the closing zero: 256 + 1, 26 + 1 and 256 + 1.
    for (const Row row : {Row{1, 257}, Row{2, 27}, Row{3, 257}}) {
        SCOPED_TRACE(row.fail_at);
        Walk walk(buffer);
        Record rec;
        DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        cs::test::fail_allocation(row.fail_at);
        const cs_status status = walk.v1(rec);
        // The forced failure is switched off before the checks, so that it cannot affect anything
        // after this parse.
        cs::test::fail_allocation(0);
        EXPECT_EQ(cs::status::kNoMemoryForVerification, status);
        EXPECT_EQ("code_sign_parse_key_record: Unable to malloc " + std::to_string(row.bytes) +
                      " bytes.code_sign_parse_key_record:Error (17) during key record parsing, hence break",
                  out.take());
        // When the third allocation fails, the first two have already succeeded, so these checks
        // also cover the release of arrays from earlier tags.
        EXPECT_EQ(nullptr, rec.modulus);
        EXPECT_EQ(nullptr, rec.product_name);
        EXPECT_EQ(nullptr, rec.key_signature);
        EXPECT_EQ(buffer.size(), walk.list_offset);
    }
}

TEST(KeyRecordV1, CleanupReleasesArraysAndReportsNull) {
    Bytes buffer = v1_record().build();
    Walk walk(buffer);
    // The plain struct is used instead of Record because this test calls cleanup itself and looks
    // at the fields afterwards.
    code_sign_key_record rec{};
    ASSERT_EQ(cs::status::kOk, walk.v1(rec));
    code_sign_cleanup_key_record(&rec);
    EXPECT_EQ(nullptr, rec.modulus);
    EXPECT_EQ(nullptr, rec.product_name);
    EXPECT_EQ(nullptr, rec.key_signature);
    // Cleanup clears the pointers but keeps the sizes, so a non-zero size does not prove that an
    // array is still there.
    EXPECT_EQ(256, rec.modulus_size);
    code_sign_cleanup_key_record(&rec); // a second release is harmless

    DebugClasses key(CS_DEBUG_KEY);
    cstest::StdoutCapture out;
    code_sign_cleanup_key_record(nullptr);
    EXPECT_EQ("code_sign_cleanup_key_record: key_rec pointer is null, return", out.take());
}

// Records may follow each other directly or with zero bytes between them, and the parser searches
// past such gaps. The third key has type 3, so it counts as complete without a signature.
TEST(KeyRecordV1, WalksAStorageOfSeveralRecords) {
    Bytes buffer = concat({v1_record({.key_type = 1, .product_name = "one"}).pad_to_8().build(),
                           {0, 0, 0, 0},
                           v1_record({.key_type = 2, .product_name = "two"}).pad_to_8().build(),
                           v1_record({.key_type = 3, .product_name = "three", .signature = std::nullopt}).build(),
                           Bytes(20, 0)});
    Walk walk(buffer);
    std::vector<std::string> names;
    cs_status status = 0;
    while (walk.list_offset < walk.size) {
        // A new record each round releases the previous arrays; the name is copied into a string
        // before that happens.
        Record rec;
        status = walk.v1(rec);
        ASSERT_TRUE(walk.consistent());
        if (status != cs::status::kOk)
            break;
        names.emplace_back(rec.product_name);
    }
    // The fourth call finds nothing in the 20 trailing zeros, moves the walk to the end and leaves
    // the loop through the break.
    EXPECT_EQ(cs::status::kKeyRecordNotFound, status);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), names);
    EXPECT_EQ(buffer.size(), walk.list_offset);
}

} // namespace
