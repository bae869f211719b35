// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "common/alloc.hpp"
#include "envelope/envelope_builder.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace envtest;

// Runs cs_parse_signature_envelope, and in places cs_parse_and_verify_signature_envelope, on built
// envelopes and checks the status, the record and the printed text. Four functions produce tables
// of StatusCase rows, mostly by changing one thing in a standard envelope, and expect_cases sends
// each row through parse_with_errors_shown. The later tests look into the record itself: its
// buffers, tag bits, signature offsets and key identifier. Debug classes, captured output and the
// failing-allocation counter affect the whole process, so they are set just before a call and
// ended soon after it.
struct Outcome {
    cs_status status;
    std::string output; // standard output with only the errors class on
};

// The record comes from the caller, so it can still be inspected after the return, when the heap
// copy of the input is gone. The errors class and the capture last only for this call, which keeps
// output from other code out of the compared text.
Outcome parse_with_errors_shown(const Bytes &bytes, ParsedEnvelope &parsed) {
    const HeapCopy copy(bytes);
    const DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture cap;
    const cs_status status = cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env);
    return {status, cap.take()};
}

// Changes a fresh standard envelope and encodes it at once. The callback has finished before this
// returns, so callers may capture their locals by reference.
Bytes standard_with(const std::function<void(Envelope &)> &change) {
    Envelope e = standard_envelope();
    change(e);
    return e.build();
}

// The prefix with its header length TLV but nothing after it.
Bytes prefix_only(uint32_t hdr_length) {
    // Giving pads an explicit empty value keeps build() from adding any, so the result ends right
    // after the 12-byte prefix.
    Envelope e;
    e.hdr_length = hdr_length;
    e.pads = Bytes{};
    return e.build();
}

// Takes the bytes by value, so the caller's good envelope stays intact for the next row; at()
// throws if an offset lies outside them.
Bytes with_byte(Bytes b, std::size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

Bytes first(const Bytes &b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

struct StatusCase {
    const char *cause;
    Bytes bytes;
    cs_status status;
    std::string output;
};

// The offsets follow the prefix layout: version tag at 0, its length in 1 and 2, the two version
// numbers at 3 and 4, header-length tag at 5, its length in 6 and 7, the value from 8 to 11.
// Cutting to 7 bytes leaves two after the version, too few for a three-byte TLV header. Rows with
// an empty output expect a failure that prints nothing.
std::vector<StatusCase> prefix_cases() {
    const Bytes good = standard_envelope().build();
    const uint32_t region = standard_envelope().region_length();
    return {
        {"no bytes", {}, 55, "\nVersion TLV does not exist"},
        {"two bytes", first(good, 2), 55, "\nVersion TLV does not exist"},
        {"first tag is not the version", with_byte(good, 0, 2), 55, "\nInvalid tag found 2, expecting 1"},
        {"version length 3", with_byte(good, 2, 3), 52, "\nInvalid length 3 for type 1"},
        {"version value cut short", first(good, 4), 52, "\nInvalid length 2 for type 1"},
        {"major version 2", with_byte(good, 3, 2), 39, "\nUnsupported version 2.1, only 1.1 supported"},
        {"minor version 0", with_byte(good, 4, 0), 39, "\nUnsupported version 1.0, only 1.1 supported"},
        {"header length TLV missing", first(good, 7), 41, "\nHDR len TLV does not exist"},
        {"second tag is not the header length", with_byte(good, 5, 3), 56, ""},
        {"header length of length 5", with_byte(good, 7, 5), 43, ""},
        {"header length value cut short", first(good, 11), 43, ""},
        {"header length past the input", standard_with([&](Envelope &e) { e.hdr_length = region + 1; }), 53,
         "\nInvalid env hdr length " + std::to_string(region + 1)},
        {"empty region", prefix_only(0), 54, "\nMissing some envelope fields, bitfield = 0x3"},
    };
}

// The rows show the order of the checks. A repeated tag is refused for 0 to 32 but not above. Tags
// 4 and 5 count at the top level too: tag 4 after the signer identity is a duplicate, while tag 5
// before it is accepted. Rows that leave pads unset rely on build() to close the region on a
// multiple of four.
std::vector<StatusCase> region_cases() {
    std::vector<StatusCase> cases = {
        {"all required tags", standard_envelope().build(), cs::status::kOk, ""},
        {"tag 7 twice", standard_with([](Envelope &e) { e.append(byte_tlv(7, 0)); }), cs::status::kEnvDuplicate, "\nType 7 already visited"},
        {"tag 20 twice", standard_with([](Envelope &e) { e.append(tlv(20, {1})).append(tlv(20, {2})); }), cs::status::kEnvDuplicate,
         "\nType 20 already visited"},
        {"tag 32 twice", standard_with([](Envelope &e) { e.append(tlv(32, {})).append(tlv(32, {})); }), cs::status::kEnvDuplicate,
         "\nType 32 already visited"},
        {"tag 33 twice", standard_with([](Envelope &e) { e.append(tlv(33, {})).append(tlv(33, {})); }), cs::status::kOk, ""},
        {"tag 40 twice", standard_with([](Envelope &e) { e.append(tlv(40, {1, 2})).append(tlv(40, {})); }), cs::status::kOk, ""},
        {"tag 200 twice", standard_with([](Envelope &e) { e.append(tlv(200, {})).append(tlv(200, {})); }), cs::status::kOk, ""},
        {"tag 0 once", standard_with([](Envelope &e) { e.append(tlv(0, {9, 9})); }), cs::status::kOk, ""},
        {"tag 0 twice", standard_with([](Envelope &e) { e.append(tlv(0, {})).append(tlv(0, {})); }), cs::status::kEnvDuplicate,
         "\nType 0 already visited"},
        {"tag 1 in the region", standard_with([](Envelope &e) { e.append(tlv(1, {1, 1})); }), cs::status::kEnvDuplicate,
         "\nType 1 already visited"},
        {"tag 2 in the region", standard_with([](Envelope &e) { e.append(tlv(2, {0, 0, 0, 0})); }), cs::status::kEnvDuplicate,
         "\nType 2 already visited"},
        {"signer name again at the top level",
         standard_with([](Envelope &e) { e.append(tlv(CS_ENV_TAG_SIGNER_NAME, text("again"))); }), cs::status::kEnvDuplicate,
         "\nType 4 already visited"},
        {"CA serial number at the top level before tag 3",
         standard_with([](Envelope &e) { e.insert_before(CS_ENV_TAG_SIGNER_ID, tlv(CS_ENV_TAG_CA_SERIAL, {7})); }), cs::status::kOk,
         ""},
        {"tag 3 twice",
         standard_with([](Envelope &e) { e.append(tlv(CS_ENV_TAG_SIGNER_ID, signer_identity_value())); }), cs::status::kEnvDuplicate,
         "\nType 3 already visited"},
        {"tag 11 twice",
         standard_with([](Envelope &e) { e.append(tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(256, 2))); }), cs::status::kEnvDuplicate,
         "\nType 11 already visited"},
        {"tag 13 twice", standard_with([](Envelope &e) {
             // Two valid tag 13 TLVs are needed, because the standard envelope has none and the
             // first one must be accepted for the second to be a repeat.
             e.append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 2)))
                 .append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 3)));
         }),
         cs::status::kEnvDuplicate, "\nType 13 already visited"},
        {"two bytes left for a TLV", standard_with([](Envelope &e) {
             // A tag and half a length. The pads are emptied because a pad byte behind these two
             // could serve as the missing length byte and turn them into a full header.
             e.append(Bytes{40, 0});
             e.pads = Bytes{};
         }),
         cs::status::kEnvIncomplete, "\nTLV does not exist"},
        {"length past the region", standard_with([](Envelope &e) {
             // Declares 100 value bytes and supplies none. Without pads the region ends right
             // after this header, which is why the message reports 0 bytes remaining.
             e.append(tlv_declared(40, 100, {}));
             e.pads = Bytes{};
         }),
         cs::status::kEnvBadLength, "\nInvalid length 100 for type 40, remaining 0"},
        {"tag 11 of 300 bytes",
         standard_with([](Envelope &e) { e.replace(CS_ENV_TAG_SIGNATURE, tlv(11, signature_bytes(300, 1))); }), cs::status::kEnvBadSignatureLength, ""},
        {"tag 11 of 255 bytes",
         standard_with([](Envelope &e) { e.replace(CS_ENV_TAG_SIGNATURE, tlv(11, signature_bytes(255, 1))); }), cs::status::kEnvBadSignatureLength, ""},
        {"tag 11 of 0 bytes", standard_with([](Envelope &e) { e.replace(CS_ENV_TAG_SIGNATURE, tlv(11, {})); }), cs::status::kEnvBadSignatureLength, ""},
        {"tag 13 of 512 bytes", standard_with([](Envelope &e) { e.append(tlv(13, signature_bytes(512, 1))); }), cs::status::kEnvBadSignatureLength, ""},
        {"tag 14 of 4 bytes", standard_with([](Envelope &e) { e.append(tlv(14, {1, 2, 3, 4})); }), cs::status::kEnvBadSignatureLength,
         "\nInvalid length 4 for type 14"},
        {"tag 12 missing", standard_with([](Envelope &e) { e.remove(CS_ENV_TAG_KEY_VERSION); }), cs::status::kEnvMissingFields,
         "\nMissing some envelope fields, bitfield = 0x7ff"},
        {"tag 12 missing, pad bytes wrong", standard_with([](Envelope &e) {
             // Two faults at once: tag 12 is missing and the pad bytes are wrong. The expected
             // status shows that missing fields are reported before the pad bytes are judged. The
             // printed 0x7ff has the bits of tags 1 to 11, with bit 11 for tag 12 clear.
             e.remove(CS_ENV_TAG_KEY_VERSION);
             e.pads = Bytes{0xEB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
         }),
         cs::status::kEnvMissingFields, "\nMissing some envelope fields, bitfield = 0x7ff"},
        {"tag 3 missing", standard_with([](Envelope &e) { e.remove(CS_ENV_TAG_SIGNER_ID); }), cs::status::kEnvMissingFields,
         "\nMissing some envelope fields, bitfield = 0xfc3"},
        {"pad byte ends the walk before tag 12",
         standard_with([](Envelope &e) { e.insert_before(CS_ENV_TAG_KEY_VERSION, Bytes{0xEB}); }), cs::status::kEnvMissingFields,
         "\nMissing some envelope fields, bitfield = 0x7ff"},
        {"all tags, wrong pad byte", standard_with([](Envelope &e) {
             // The TLVs end at 1 mod 4, so three pad bytes are the right number and only the value
             // of the last one is at fault.
             e.end_at_residue(1);
             e.pads = Bytes{0xEB, 0xEB, 0x00};
         }),
         cs::status::kEnvBadPad, "\nPad byte mismatch 0"},
        {"bytes after the region are ignored", standard_with([](Envelope &e) { e.trailer = Bytes{1, 2, 3, 4}; }), cs::status::kOk, ""},
    };
    // Every one-byte field needs exactly one byte.
    for (uint8_t tag : {CS_ENV_TAG_DIGEST_ALGO, CS_ENV_TAG_SIGN_ALGO, CS_ENV_TAG_MOD_SIZE, CS_ENV_TAG_KEY_TYPE,
                        CS_ENV_TAG_KEY_VERSION}) {
        // The lambda captures tag by value and replaces the TLV with one of two bytes. The row
        // below covers length 0, so both sides of the only valid length are tested.
        cases.push_back({"one-byte tag of length 2", standard_with([tag](Envelope &e) { e.replace(tag, tlv(tag, {1, 1})); }),
                         43, ""});
        cases.push_back(
            {"one-byte tag of length 0", standard_with([tag](Envelope &e) { e.replace(tag, tlv(tag, {})); }), 43, ""});
    }
    return cases;
}

// Sub-TLVs must come as 4, 5, 6 and fill the value of tag 3 exactly. The printed mask holds all
// tags seen so far: 0x7 is tags 1 to 3, 0xf adds the name and 0x1f the serial. An extra tlv(7,
// {0}) makes the value four bytes longer than the three sub-TLVs, and the message gives both
// sizes.
std::vector<StatusCase> signer_identity_cases() {
    const auto with_identity = [](const Bytes &value) {
        return standard_with([&](Envelope &e) { e.replace(CS_ENV_TAG_SIGNER_ID, tlv(CS_ENV_TAG_SIGNER_ID, value)); });
    };
    const Bytes name = tlv(4, text(kSignerName));
    const Bytes serial = tlv(5, text(kCaSerial));
    const Bytes ca = tlv(6, text(kCaName));
    // The size of the three standard sub-TLVs together, which the length messages print first; the
    // second number is the size that tag 3 declares.
    const int identity_size = static_cast<int>(signer_identity_value().size());
    return {
        {"order 4, 5, 6", with_identity(name + serial + ca), 0, ""},
        {"empty values", with_identity(tlv(4, {}) + tlv(5, {}) + tlv(6, {})), 0, ""},
        {"order 5, 4, 6", with_identity(serial + name + ca), 48, "\nExpecting type 4, got 5"},
        {"order 4, 6, 5", with_identity(name + ca + serial), 48, "\nExpecting type 5, got 6"},
        {"a fourth sub-TLV", with_identity(name + serial + ca + tlv(7, {0})), 49,
         "\nInvalid signer id length " + std::to_string(identity_size) + ", expecting " +
             std::to_string(identity_size + 4)},
        {"one extra byte", with_identity(name + serial + ca + Bytes{0}), 49,
         "\nInvalid signer id length " + std::to_string(identity_size) + ", expecting " +
             std::to_string(identity_size + 1)},
        {"empty identity", with_identity({}), 41, "\nMissing signer id fields, mask = 0x7"},
        {"name and serial only", with_identity(name + serial), 41, "\nMissing signer id fields, mask = 0x1f"},
        {"name only", with_identity(name), 41, "\nMissing signer id fields, mask = 0xf"},
        {"sub-TLV header cut short", with_identity(name + Bytes{5, 0}), 41, "\nTLV does not exist"},
        {"a single byte", with_identity(Bytes{4}), 41, "\nTLV does not exist"},
        {"name length past the identity", with_identity(tlv_declared(4, 200, text(kSignerName)) + serial + ca), 49, ""},
        {"CA name length one past the identity", with_identity(name + serial + tlv_declared(6, 13, text(kCaName))), 49,
         ""},
        // Sub-tag bits are shared with the top level: tags 4, 5, 6 seen there complete an empty identity.
        {"empty identity after top-level sub-tags", standard_with([](Envelope &e) {
             // Tag 3 is emptied and the tags 4, 5 and 6 are then placed before it at the top
             // level. Their bits are set by the time tag 3 is read, so the identity is taken as
             // complete although it holds nothing.
             e.replace(CS_ENV_TAG_SIGNER_ID, tlv(CS_ENV_TAG_SIGNER_ID, {}));
             e.insert_before(CS_ENV_TAG_SIGNER_ID, tlv(4, {}));
             e.insert_before(CS_ENV_TAG_SIGNER_ID, tlv(5, {}));
             e.insert_before(CS_ENV_TAG_SIGNER_ID, tlv(6, {}));
         }),
         0, ""},
    };
}

// After TLVs that end at r mod 4, the region must close with 4 - r pad bytes, and after an aligned
// end with none or exactly four. For r = 2 that means two: none, one and three are refused. The
// number is checked before the values, as the last row shows: it has five bytes where one is due,
// some of them not 0xEB, and is reported as a wrong count.
std::vector<StatusCase> pad_cases() {
    const auto ending_at = [](std::size_t residue, const Bytes &pads) {
        return standard_with([&](Envelope &e) {
            // Sets where the TLVs end first, then fixes the pad bytes by hand, so that build()
            // cannot correct the count under test.
            e.end_at_residue(residue);
            e.pads = pads;
        });
    };
    const Bytes eb1{0xEB}, eb2{0xEB, 0xEB}, eb3{0xEB, 0xEB, 0xEB}, eb4{0xEB, 0xEB, 0xEB, 0xEB};
    return {
        {"region filled exactly", ending_at(0, {}), 0, ""},
        {"a full pad run after an aligned end", ending_at(0, eb4), 0, ""},
        {"one pad byte after an aligned end", ending_at(0, eb1), 44, "\nIncorrect number of pad bytes"},
        {"two pad bytes after an aligned end", ending_at(0, eb2), 44, "\nIncorrect number of pad bytes"},
        {"three pad bytes after an aligned end", ending_at(0, eb3), 44, "\nIncorrect number of pad bytes"},
        {"eight pad bytes after an aligned end", ending_at(0, eb4 + eb4), 44, "\nIncorrect number of pad bytes"},
        {"end at 1 mod 4, three pads", ending_at(1, eb3), 0, ""},
        {"end at 2 mod 4, two pads", ending_at(2, eb2), 0, ""},
        {"end at 3 mod 4, one pad", ending_at(3, eb1), 0, ""},
        {"end at 2 mod 4, no pads", ending_at(2, {}), 44, "\nIncorrect number of pad bytes"},
        {"end at 2 mod 4, one pad", ending_at(2, eb1), 44, "\nIncorrect number of pad bytes"},
        {"end at 2 mod 4, three pads", ending_at(2, eb3), 44, "\nIncorrect number of pad bytes"},
        {"end at 2 mod 4, second pad 0x00", ending_at(2, Bytes{0xEB, 0x00}), 44, "\nPad byte mismatch 0"},
        {"end at 1 mod 4, last pad 0xEC", ending_at(1, Bytes{0xEB, 0xEB, 0xEC}), 44, "\nPad byte mismatch ec"},
        {"end at 3 mod 4, no pads", ending_at(3, {}), 44, "\nIncorrect number of pad bytes"},
        {"a pad byte and then another TLV", ending_at(3, eb1 + Bytes{40, 0, 0, 0xEB}), 44,
         "\nIncorrect number of pad bytes"},
    };
}

// Every row gets a record of its own, so tag bits and buffers from one case cannot reach the next.
// The checks do not stop at a mismatch, and the cause names the row that failed.
void expect_cases(const std::vector<StatusCase> &cases) {
    for (const StatusCase &c : cases) {
        ParsedEnvelope parsed;
        const Outcome out = parse_with_errors_shown(c.bytes, parsed);
        EXPECT_EQ(c.status, out.status) << c.cause;
        EXPECT_EQ(c.output, out.output) << c.cause;
    }
}

TEST(EnvelopeParser, FixedPrefix) { expect_cases(prefix_cases()); }
TEST(EnvelopeParser, RegionTlvs) { expect_cases(region_cases()); }
TEST(EnvelopeParser, SignerIdentity) { expect_cases(signer_identity_cases()); }
TEST(EnvelopeParser, PadBytes) { expect_cases(pad_cases()); }

// A negative length gives the same status as too few bytes for the version TLV. INT32_MIN is
// included because it has no positive counterpart, so code that negates the length would overflow.
TEST(EnvelopeParser, NegativeLengthIsNoVersion) {
    const HeapCopy copy(standard_envelope().build());
    ParsedEnvelope parsed;
    EXPECT_EQ(cs::status::kEnvVersionNotFound, cs_parse_signature_envelope(copy.data(), -1, &parsed.env));
    EXPECT_EQ(cs::status::kEnvVersionNotFound, cs_parse_signature_envelope(copy.data(), INT32_MIN, &parsed.env));
}

TEST(EnvelopeParser, NullEnvelopeLeavesTheRecordUntouched) {
    // A plain record and not a ParsedEnvelope: its pointers are filled with the 0xAB pattern below
    // and must never reach the cleanup.
    code_sign_envelope_ env;
    std::memset(&env, 0xAB, sizeof env);
    code_sign_envelope_ before;
    // Keeps a copy of the patterned record, so that the comparison after the calls finds any byte
    // that was written, whichever field it belongs to.
    std::memcpy(&before, &env, sizeof env);
    const DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture cap;
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_signature_envelope(nullptr, 100, &env));
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_and_verify_signature_envelope(nullptr, 100, &env));
    // The null message appears twice because both functions were called. The line with Error(3)
    // comes from the verifying one, which reports the parser's status on top of the parser's own
    // message.
    EXPECT_EQ("\nInvalid (null) envelope start\nInvalid (null) envelope start"
              "\nError(3) parsing the envelope(Invalid paramter value passed by caller)",
              cap.take());
    EXPECT_EQ(0, std::memcmp(&before, &env, sizeof env));

    const HeapCopy copy(standard_envelope().build());
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_signature_envelope(copy.data(), copy.length(), nullptr));
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), nullptr));
}

TEST(EnvelopeParser, FillsTheRecordAndKeepsNoPointerIntoTheInput) {
    const Envelope e = standard_envelope();
    const Bytes bytes = e.build();
    HeapCopy copy(bytes);
    ParsedEnvelope parsed;
    // Starting from a pattern shows that the parser sets fields whose expected value is zero, such
    // as digest_algo, mod_size and key_id, and does not merely leave them alone.
    std::memset(&parsed.env, 0xAB, sizeof parsed.env);
    // The owned pointers go back to null, because the 0xAB pattern is not an address that a
    // cleanup could release.
    parsed.env.signer_name = parsed.env.ca_serial_num = parsed.env.ca_name = nullptr;
    parsed.env.signature = parsed.env.second_signature = nullptr;
    ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
    copy.reset(); // the record must not refer to the input bytes

    const code_sign_envelope_ &env = parsed.env;
    EXPECT_EQ(1, env.version_major);
    EXPECT_EQ(1, env.version_minor);
    EXPECT_EQ(e.region_length(), env.hdr_length);
    EXPECT_EQ(signer_identity_value().size(), env.signer_id_len);
    EXPECT_STREQ(kSignerName.c_str(), env.signer_name);
    EXPECT_STREQ(kCaSerial.c_str(), env.ca_serial_num);
    EXPECT_EQ(kCaSerial.size(), env.ca_serial_num_len);
    EXPECT_STREQ(kCaName.c_str(), env.ca_name);
    EXPECT_EQ(0, env.digest_algo);
    EXPECT_EQ(1, env.sign_algo);
    EXPECT_EQ(0, env.mod_size);
    EXPECT_EQ(1, env.key_type);
    EXPECT_EQ('A', env.key_version);
    ASSERT_NE(nullptr, env.signature);
    EXPECT_EQ(0, std::memcmp(signature_bytes(256, 1).data(), env.signature, 256));
    EXPECT_EQ(256, env.signature_length);
    // The offset is counted from the start of the envelope, prefix included, to the tag byte of
    // the signature TLV.
    EXPECT_EQ(e.offset_of(CS_ENV_TAG_SIGNATURE), env.signature_tlv_offset);
    EXPECT_EQ(nullptr, env.second_signature);
    EXPECT_EQ(0, env.second_signature_tlv_offset);
    EXPECT_EQ(0u, env.key_id);
    // Bits 0 to 11 stand for tags 1 to 12: two from the prefix, tag 3 with its three sub-tags, and
    // tags 7 to 12.
    EXPECT_EQ(0xFFFu, env.bitfield);
}

TEST(EnvelopeParser, RecordsUnknownTagsUpTo32AndTagZeroAtBit31) {
    struct Case {
        Bytes extra;
        uint32_t bitfield;
    };
    // Tag n sets bit n - 1: 20 gives 0x80000, and 15 with 16 gives 0xC000. Tag 0 lands on bit 31,
    // the same bit as tag 32. Tags from 33 on leave no mark, which is also why they may repeat.
    const Case cases[] = {
        {tlv(0, {}), 0x80000FFFu},
        {tlv(20, {}), 0x00080FFFu},
        {tlv(32, {}), 0x80000FFFu},
        {tlv(33, {}), 0x00000FFFu},
        {tlv(234, {}), 0x00000FFFu},
        {tlv(15, {}) + tlv(16, {}), 0x0000CFFFu},
    };
    for (const Case &c : cases) {
        Envelope e = standard_envelope();
        e.append(c.extra);
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        EXPECT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << int{c.extra[0]};
        EXPECT_EQ(c.bitfield, parsed.env.bitfield) << int{c.extra[0]};
    }
}

TEST(EnvelopeParser, FailedRecordShowsTheTagsSeenSoFar) {
    ParsedEnvelope parsed;
    const Outcome out =
        parse_with_errors_shown(standard_with([](Envelope &e) { e.insert_before(8, byte_tlv(7, 0)); }), parsed);
    EXPECT_EQ(cs::status::kEnvDuplicate, out.status);
    EXPECT_EQ(0x7Fu, parsed.env.bitfield) << "prefix, tag 3 with its sub-tags, and tag 7";
    EXPECT_STREQ(kSignerName.c_str(), parsed.env.signer_name) << "what was parsed stays for the cleanup";
    // The complete envelope has 1 here, so 0 shows that the walk stopped at the second tag 7 and
    // read nothing after it.
    EXPECT_EQ(0u, parsed.env.sign_algo);
}

// signature_length follows whichever of tag 11 and tag 13 comes later.
TEST(EnvelopeParser, SignatureLengthAndOffsetsOfBothSignatures) {
    struct Case {
        const char *order;
        std::function<void(Envelope &)> change;
        uint16_t signature_length;
    };
    // Tag 13 is always 256 bytes here, so a 512-byte tag 11 makes it visible which of the two
    // wrote signature_length last.
    const Bytes second = tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 9));
    const Case cases[] = {
        {"512-byte tag 11, then tag 13",
         [&](Envelope &e) {
             e.replace(CS_ENV_TAG_SIGNATURE, tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(512, 1)));
             e.append(second);
         },
         256},
        {"tag 13, then 512-byte tag 11",
         [&](Envelope &e) {
             e.replace(CS_ENV_TAG_SIGNATURE, tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(512, 1)));
             e.insert_before(CS_ENV_TAG_SIGNER_ID, second);
         },
         512},
        {"256-byte tag 11, then tag 13", [&](Envelope &e) { e.append(second); }, 256},
    };
    for (const Case &c : cases) {
        // The offsets are asked of the changed envelope and not written as numbers, since moving
        // or resizing a signature shifts the TLVs behind it.
        Envelope e = standard_envelope();
        c.change(e);
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env)) << c.order;
        EXPECT_EQ(c.signature_length, parsed.env.signature_length) << c.order;
        EXPECT_EQ(e.offset_of(CS_ENV_TAG_SIGNATURE), parsed.env.signature_tlv_offset) << c.order;
        EXPECT_EQ(e.offset_of(CS_ENV_TAG_SIGNATURE_V2), parsed.env.second_signature_tlv_offset) << c.order;
        EXPECT_EQ(0x1FFFu, parsed.env.bitfield) << c.order;
        ASSERT_NE(nullptr, parsed.env.second_signature);
        // The second signature is built from another seed than the first, so mixing up the two
        // buffers would be noticed.
        EXPECT_EQ(0, std::memcmp(signature_bytes(256, 9).data(), parsed.env.second_signature, 256)) << c.order;
    }
}

TEST(EnvelopeParser, SignatureRightAfterThePrefixIsAtOffset12) {
    Envelope e = standard_envelope();
    const Bytes signature = tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(256, 1));
    e.remove(CS_ENV_TAG_SIGNATURE);
    // Puts the signature ahead of the signer identity. The prefix takes 5 + 7 = 12 bytes, so 12 is
    // the smallest offset a region TLV can have, and the order of the top-level tags is not fixed.
    e.tlvs.insert(e.tlvs.begin(), signature);
    const HeapCopy copy(e.build());
    ParsedEnvelope parsed;
    ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
    EXPECT_EQ(12, parsed.env.signature_tlv_offset);
}

TEST(EnvelopeParser, SignatureOffsetsAreRecordedBeforeTheLengthCheck) {
    Envelope e = standard_envelope();
    e.replace(CS_ENV_TAG_SIGNATURE, tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(100, 1)));
    ParsedEnvelope parsed;
    // 100 bytes is no accepted signature size. The offset is already stored when the parse fails,
    // but signature_length is still 0.
    EXPECT_EQ(46u, parse_with_errors_shown(e.build(), parsed).status);
    EXPECT_EQ(e.offset_of(CS_ENV_TAG_SIGNATURE), parsed.env.signature_tlv_offset);
    EXPECT_EQ(0, parsed.env.signature_length);

    Envelope v2 = standard_envelope();
    // 128 bytes are refused for tag 13, after tag 11 has been read in full. Its offset is
    // recorded, while signature_length keeps the 256 of the first signature.
    v2.append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(128, 1)));
    ParsedEnvelope parsed_v2;
    EXPECT_EQ(46u, parse_with_errors_shown(v2.build(), parsed_v2).status);
    EXPECT_EQ(v2.offset_of(CS_ENV_TAG_SIGNATURE_V2), parsed_v2.env.second_signature_tlv_offset);
    EXPECT_EQ(256, parsed_v2.env.signature_length) << "set by the earlier tag 11";
}

// The key identifier lines are printed on standard output whatever the debug classes.
TEST(EnvelopeParser, KeyIdLinesGoToStandardOutput) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        Bytes tag14;
        cs_status status;
        uint64_t key_id;
        const char *output;
    };
    // The eight value bytes are read with the high byte first and printed without leading zeros,
    // so 0x01 at the front appears as 0x1. Lengths 4 and 9 lie on either side of the required 8,
    // and key_id stays 0 for both.
    const Case cases[] = {
        {key_id_tlv(0x0102030405060708ull), cs::status::kOk, 0x0102030405060708ull, "\nEnv KeyId after ntohll: 0x102030405060708\n"},
        {key_id_tlv(0xFEDCBA9876543210ull), cs::status::kOk, 0xFEDCBA9876543210ull, "\nEnv KeyId after ntohll: 0xfedcba9876543210\n"},
        {tlv(CS_ENV_TAG_KEY_ID, {1, 2, 3, 4}), cs::status::kEnvBadSignatureLength, 0, "\nInvalid length 4 for type 14"},
        {tlv(CS_ENV_TAG_KEY_ID, Bytes(9, 1)), cs::status::kEnvBadSignatureLength, 0, "\nInvalid length 9 for type 14"},
    };
    for (const Case &c : cases) {
        Envelope e = standard_envelope();
        e.append(c.tag14);
        const HeapCopy copy(e.build());
        ParsedEnvelope parsed;
        // No debug class is switched on here, so whatever is captured was printed unconditionally.
        cstest::StdoutCapture cap;
        EXPECT_EQ(c.status, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
        EXPECT_EQ(c.output, cap.take());
        EXPECT_EQ(c.key_id, parsed.env.key_id);
        // Bit 13 belongs to tag 14 and is expected in every row: the tag is recorded before its
        // length is checked.
        EXPECT_NE(0u, parsed.env.bitfield & (1u << 13));
    }
}

TEST(EnvelopeParser, EnvelopeClassTracesEveryTlv) {
    Envelope e;
    // Three TLVs are enough for the trace: a known tag, an unknown one, and tag 4, which counts as
    // unknown outside the signer identity. The required tags are absent, so the parse fails, but
    // its error line belongs to the errors class and stays out of the output.
    e.tlvs = {byte_tlv(7, 0), tlv(40, {1, 2}), tlv(CS_ENV_TAG_SIGNER_NAME, text("x"))};
    const HeapCopy copy(e.build());
    ParsedEnvelope parsed;
    const DebugClasses envelope_class(CS_DEBUG_ENVELOPE);
    cstest::StdoutCapture cap;
    EXPECT_EQ(cs::status::kEnvMissingFields, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
    char start[128];
    // The text printed for %p depends on the platform, so the first line is formatted at run time
    // from the same pointers that the parser is given.
    std::snprintf(start, sizeof start, "env start = %p, env len = %d, env = %p", static_cast<const void *>(copy.data()),
                  copy.length(), static_cast<void *>(&parsed.env));
    EXPECT_EQ(std::string(start) +
                  "\nGot type 7\nSuccessfully parsed type 7, len = 1"
                  "\nGot type 40Skipping unknown TLV, tlv->type 40\nSuccessfully parsed type 40, len = 2"
                  "\nGot type 4Skipping unknown TLV, tlv->type 4\nSuccessfully parsed type 4, len = 1",
              cap.take());
}

// Each of the five owned buffers in turn cannot be allocated.
TEST(EnvelopeParser, AllocationFailures) {
    struct Case {
        unsigned failing;
        const char *message;
    };
    // The numbers follow the order in which the parser allocates while it walks this envelope: the
    // three signer identity values, then tag 11, then tag 13.
    const Case cases[] = {
        {1, "\nFailed to allocate memory for signer name"},
        {2, "\nFailed to allocate memory for CA Serial Num"},
        {3, "\nFailed to allocate memory for CA Name"},
        {4, "\nFailed to allocate memory for signature"},
        {5, "\nFailed to allocate memory for Second signature"},
    };
    Envelope e = standard_envelope();
    // The standard envelope has no tag 13; without this one the fifth allocation would never
    // happen and the last row could not fail.
    e.append(tlv(CS_ENV_TAG_SIGNATURE_V2, signature_bytes(256, 5)));
    const HeapCopy copy(e.build());
    for (const Case &c : cases) {
        {
            ParsedEnvelope parsed;
            const DebugClasses errors(CS_DEBUG_ERRORS);
            cstest::StdoutCapture cap;
            cs::test::fail_allocation(c.failing);
            const cs_status status = cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env);
            // Injection ends straight after the call, so that it cannot hit an allocation made
            // later in the test.
            cs::test::fail_allocation(0);
            EXPECT_EQ(cs::status::kNoMemory, status) << c.message;
            EXPECT_EQ(c.message, cap.take());
        }

        ParsedEnvelope validated;
        cs::test::fail_allocation(c.failing);
        const cs_status vstatus = cs_parse_and_verify_signature_envelope(copy.data(), copy.length(), &validated.env);
        cs::test::fail_allocation(0);
        EXPECT_EQ(cs::status::kNoMemory, vstatus) << c.message;
        // Unlike the plain parser, which leaves what it has read for the caller to clean up, the
        // verifying function must hand back a record without buffers when it fails.
        EXPECT_TRUE(validated.holds_no_buffers()) << c.message;
    }
    ParsedEnvelope parsed;
    // There is no sixth allocation, so the parse succeeds. This confirms that the five rows above
    // cover every counted allocation for this envelope.
    cs::test::fail_allocation(6);
    EXPECT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
    cs::test::fail_allocation(0);
}

TEST(EnvelopeParser, ParsingAgainAfterCleanup) {
    const HeapCopy copy(standard_envelope().build());
    ParsedEnvelope parsed;
    // One record is used for all rounds. That works only if the cleanup sets the released pointers
    // to null, so that the next parse starts without old addresses.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(cs::status::kOk, cs_parse_signature_envelope(copy.data(), copy.length(), &parsed.env));
        cs_cleanup_signature_envelope(&parsed.env);
        EXPECT_TRUE(parsed.holds_no_buffers());
    }
    cs_cleanup_signature_envelope(nullptr);
}

} // namespace
