// SPDX-License-Identifier: Apache-2.0
// envelope and ldwm-envelope: the byte layout (fixed prefix, TLV order, pad bytes) and the
// options that bend it for test fixtures.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

namespace cstest {
namespace {

// Runs cs-sign to write envelopes and compares each file with bytes built by hand, so a change in
// tag order, length coding or padding shows up as a differing hex string. The expected bytes start
// with the 12-byte result of prefix(), then one tlv() call for each field in file order, then pad
// and trailing bytes. The length passed to prefix() is worked out by hand and must be changed
// along with the fields. Where a signature can't be written down in advance, the file is parsed
// back into TLVs and the signature is checked with the development keys.
void tlv(Bytes &b, uint8_t tag, const Bytes &value) {
    b.push_back(tag);
    b.push_back(static_cast<uint8_t>(value.size() >> 8));
    b.push_back(static_cast<uint8_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

// The prefix is itself two TLVs: tag 1 with the two version bytes and tag 2 with h as four
// big-endian bytes. h counts what follows these 12 bytes, pad included but trailing bytes
// excluded, so 296 is stored as 0, 0, 1, 0x28.
Bytes prefix(uint8_t major, uint8_t minor, uint32_t h) {
    return {1, 0, 2, major, minor, 2, 0, 4, static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16),
            static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
}

// Three nested TLVs of 4 bytes each, matching the signer S, serial 1 and name C that the tests
// pass. Wrapped in tag 3 they take 3 + 12 = 15 bytes, the figure used in the length sums.
const Bytes kSignerId{4, 0, 1, 'S', 5, 0, 1, '1', 6, 0, 1, 'C'};

TEST(Envelope, DefaultLayoutByteForByte) {
    TempDir dir;
    const std::string json = cs_sign_ok({"envelope", "--out", dir.file("e"), "--signer", "S", "--ca-serial", "1",
                                         "--ca-name", "C", "--json"});
    // TLVs: 3 (15 bytes), 7, 8, 9, 10 (4 each), 11 (259), 12 (4) = 294 bytes, 2 pad bytes, H = 296.
    Bytes expected = prefix(1, 1, 296);
    tlv(expected, 3, kSignerId);
    tlv(expected, 7, {0});
    tlv(expected, 8, {1});
    tlv(expected, 9, {0});
    tlv(expected, 10, {1});
    tlv(expected, 11, Bytes(256, 0));
    tlv(expected, 12, {'A'});
    expected.insert(expected.end(), {0xEB, 0xEB});
    EXPECT_EQ(hex(read_file(dir.file("e"))), hex(expected));
    // The offset counts from the start of the file to the tag byte: 12 prefix bytes, 15 for tag 3
    // and 4 * 4 for tags 7 to 10 give 43.
    EXPECT_EQ(*json_number(json, "signature_tlv_offset"), 43u);
    EXPECT_EQ(json_number(json, "second_signature_tlv_offset"), std::nullopt);
}

// One row of the layout table. PrintTo makes GoogleTest show the row's name instead of its raw
// bytes, and expected is a plain function pointer, so the lambdas in the table can't capture
// anything.
struct EnvelopeCase {
    const char *name;
    friend void PrintTo(const EnvelopeCase &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options;
    Bytes (*expected)();
};

class EnvelopeLayout : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeLayout, MatchesByteForByte) {
    TempDir dir;
    std::vector<std::string> args{"envelope", "--out", dir.file("e"), "--signer", "S", "--ca-serial", "1",
                                  "--ca-name", "C"};
    // The row's options come after the common ones, so a row only lists what differs from the
    // default envelope.
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    cs_sign_ok(args);
    EXPECT_EQ(hex(read_file(dir.file("e"))), hex(GetParam().expected()));
}

INSTANTIATE_TEST_SUITE_P(
    Options, EnvelopeLayout,
    ::testing::Values(
        EnvelopeCase{"OrderSecondSignatureKeyIdNoPad",
                     {"--order", "14,13,11,12", "--with-second", "--key-id", "0x0102030405060708", "--sig-len", "512",
                      "--key-version", "Z"},
                     [] {
                         // 11 + 259 + 515 + 4 = 789 bytes: 3 pad bytes, H = 792.
                         Bytes e = prefix(1, 1, 792);
                         // --order names the fields that appear as well as their sequence: tags 3
                         // and 7 to 10 are gone here. The key id fills 8 big-endian bytes, and
                         // --sig-len widens only tag 11, leaving tag 13 at 256 bytes.
                         tlv(e, 14, {1, 2, 3, 4, 5, 6, 7, 8});
                         tlv(e, 13, Bytes(256, 0));
                         tlv(e, 11, Bytes(512, 0));
                         tlv(e, 12, {'Z'});
                         e.insert(e.end(), {0xEB, 0xEB, 0xEB});
                         return e;
                     }},
        EnvelopeCase{"ExplicitPadHeaderLengthTrailingAndTlvs",
                     {"--order", "3,40,7", "--tlv", "40:hex:aabb", "--tlv", "7:hex:09", "--tlv", "99:z",
                      "--pad-bytes", "3", "--hdr-length", "7", "--trailing", "2", "--envelope-version", "2.5"},
                     [] {
                         // The given header length is written as it stands: the TLVs and pad
                         // really take 15 + 5 + 4 + 4 + 3 = 31 bytes, yet the field says 7.
                         Bytes e = prefix(2, 5, 7);
                         tlv(e, 3, kSignerId);
                         tlv(e, 40, {0xAA, 0xBB});
                         tlv(e, 7, {9});
                         // Tag 99 isn't in --order, so it follows the ordered fields. Its value
                         // has no hex: marker and is taken as text, while tag 7 shows that --tlv
                         // also replaces the value of a built-in field.
                         tlv(e, 99, {'z'});
                         e.insert(e.end(), {0xEB, 0xEB, 0xEB, 0, 0});
                         return e;
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Envelope, SignsAGivenDigestIntoBothFields) {
    TempDir dir;
    Bytes digest(64, 0x5A);
    const std::string json =
        cs_sign_ok({"envelope", "--out", dir.file("e"), "--digest", hex(digest), "--key", dev_key("dev-production-1"),
                    "--second-key", dev_key("dev-production-2"), "--sig-len", "512", "--json"});
    const Bytes env = read_file(dir.file("e"));
    std::map<unsigned, Bytes> fields;
    for (const auto &t : envelope_tlvs(env)) fields[t.tag] = t.value;
    // The map's operator[] yields an empty value for a missing tag, so this check has to stop the
    // test before the slice below.
    ASSERT_EQ(fields[11].size(), 512u);
    EXPECT_EQ(slice(fields[11], 0, 256), Bytes(256, 0)); // a 2048-bit signature in a 512-byte field
    EXPECT_EQ(fields[9], Bytes{2});
    Pkey k1 = load_key(dev_key("dev-production-1")), k2 = load_key(dev_key("dev-production-2"));
    // The whole 512-byte field goes to the check, leading zeros included, since the signature sits
    // at its right end. Tag 13 holds a second signature over the same digest, made with the other
    // key.
    EXPECT_TRUE(verifies_digest_info(k1.get(), fields[11], digest));
    EXPECT_TRUE(verifies_digest_info(k2.get(), fields[13], digest));
}

TEST(LdwmEnvelope, LayoutForBothVersions) {
    TempDir dir;
    cs_sign_ok({"ldwm-envelope", "--out", dir.file("a"), "--signer", "S", "--ca-serial", "1", "--ca-name", "C",
                "--key-type", "2", "--ldwm-algo", "4", "--ldwm-sig-type", "3", "--ldwm-w", "2", "--mts", "1",
                "--apath", "0", "--ldwm-signature", "hex:0102030405"});
    // TLVs: 3 (15), 7..12 (4 each), 13 (8) = 47 bytes, 1 pad byte, H = 48.
    Bytes expected = prefix(0x81, 1, 48);
    tlv(expected, 3, kSignerId);
    // Tags 7 to 12 take one byte each, in the order of the options above from --key-type to
    // --apath.
    for (auto [tag, v] : {std::pair{7, 2}, {8, 4}, {9, 3}, {10, 2}, {11, 1}, {12, 0}})
        tlv(expected, static_cast<uint8_t>(tag), {static_cast<uint8_t>(v)});
    tlv(expected, 13, {1, 2, 3, 4, 5});
    expected.push_back(0xEB);
    EXPECT_EQ(hex(read_file(dir.file("a"))), hex(expected));

    // Version 128.1 as read on most boards: 6 bytes beyond the region; a 2390-byte header.
    cs_sign_ok({"ldwm-envelope", "--out", dir.file("b"), "--envelope-version", "128.1", "--trailing", "6",
                "--ldwm-signature-size", "2000", "--signature-tag", "40"});
    const Bytes b = read_file(dir.file("b"));
    EXPECT_EQ(b[3], 0x80);
    // The length at offset 8 leaves out both the 12-byte prefix and the 6 trailing bytes, so both
    // are added to get the file size.
    EXPECT_EQ(b.size(), 12 + be32(b, 8) + 6);
    std::vector<unsigned> tags;
    for (const auto &t : envelope_tlvs(b)) tags.push_back(t.tag);
    // --signature-tag puts the signature under tag 40 in place of 13. It is still the last TLV,
    // which is why back() finds it below.
    EXPECT_EQ(tags, (std::vector<unsigned>{3, 7, 8, 9, 10, 11, 12, 40}));
    EXPECT_EQ(envelope_tlvs(b).back().value.size(), 2000u);

    // Tag 9 already belongs to another field of this envelope, so using it for the signature is
    // refused with status 2.
    RunResult r = run_cs_sign({"ldwm-envelope", "--out", dir.file("c"), "--signature-tag", "9"});
    EXPECT_EQ(r.status, 2);
}

} // namespace
} // namespace cstest
