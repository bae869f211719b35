// SPDX-License-Identifier: Apache-2.0
// key-record: the byte layout of both record versions and key signatures that verify over
// exactly the signed parts (the whole record but the Signed Hash TLV).
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace cstest {
namespace {

// Builds key records with cs-sign and checks them in two ways: against bytes laid out by hand, and
// by walking the TLVs of the finished file. Signed records are also verified with the rollover key
// over a digest of everything except the signature TLV, so the offset of that TLV ties the layout
// checks to the signature checks. Some TLVs enclose the ones after them, and a walk must step over
// just their 3-byte header to see what is inside. Version 1 pads with 0xEB and version 2 with
// 0xED, and the walks stop at that byte or at the 4-byte end magic.
void append_be(Bytes &b, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * (n - 1 - i))));
}

void append_tlv(Bytes &b, uint8_t tag, const Bytes &value) {
    b.push_back(tag);
    append_be(b, value.size(), 2);
    b.insert(b.end(), value.begin(), value.end());
}

// The signed parts of a record whose Signed Hash TLV's tag byte is at `at` with a value of `len`.
Bytes signed_parts_digest(const Bytes &record, size_t at, size_t len) {
    // The cut leaves out the tag byte, the two length bytes and the value, hence at + 3 + len. Pad
    // bytes and the end magic after the signature remain part of the digest, so changing them
    // breaks the signature.
    return sha512_parts({std::span(record).first(at), std::span(record).subspan(at + 3 + len)});
}

TEST(KeyRecordV1, SmallRecordMatchesTheLayoutByteForByte) {
    TempDir dir;
    const std::string key = dir.file("k512.pem");
    // A 512-bit key with exponent 3 keeps the record small: the modulus is 64 bytes, and the
    // exponent still takes 4 bytes, padded with leading zeros.
    write_openssl_key(key, 512, 3);
    const std::string json = cs_sign_ok({"key-record", "--key", key, "--type", "special", "--version", "D",
                                         "--product", "AB", "--sign-with", dev_key("dev-rollover"), "--out",
                                         dir.file("r.bin"), "--json"});
    const Bytes rec = read_file(dir.file("r.bin"));
    Pkey k = load_key(key);

    // 0..6 header, TLVs from 7: type, algorithm, key info (header only), modulus, exponent,
    // version, product, signed hash at 101 (101 + 259 = 360), then one pad run of 4 bytes so
    // that 364 + 4 is a multiple of 8.
    Bytes expected{0xAE};
    // The length leaves out 11 bytes: the 7 header bytes and the 4 of the end magic. For this
    // record of 368 bytes that gives 357.
    append_be(expected, 357, 2);
    append_be(expected, 0xAB1234CD, 4);
    append_tlv(expected, 1, {2});
    append_tlv(expected, 2, {1});
    // Tag 3 has only a header of its own. Its length covers the two TLVs that follow, 64 + 4 value
    // bytes plus 3 header bytes for each, which is 74.
    expected.insert(expected.end(), {3, 0x00, 64 + 4 + 6});
    append_tlv(expected, 4, key_modulus(k.get()));
    append_tlv(expected, 5, {0, 0, 0, 3});
    append_tlv(expected, 6, {'D'});
    append_tlv(expected, 7, {'A', 'B'});
    ASSERT_EQ(expected.size(), 101u);
    // The signature can't be written down in advance, so it is copied from the record, 3 bytes
    // past the tag at 101. The byte comparison therefore proves nothing about it, and the check
    // with the rollover key at the end does that.
    append_tlv(expected, 8, slice(rec, 104, 256));
    expected.insert(expected.end(), {0xEB, 0xEB, 0xEB, 0xEB, 0xBE, 0xEF, 0xCA, 0xFE});
    EXPECT_EQ(hex(rec), hex(expected));
    EXPECT_EQ(*json_number(json, "signature_tlv_offset"), 101u);

    Pkey rollover = load_key(dev_key("dev-rollover"));
    EXPECT_TRUE(verifies_digest_info(rollover.get(), slice(rec, 104, 256), signed_parts_digest(rec, 101, 256)));
}

// size is the full file size with pad and end magic. With a 2048-bit key and a 4-byte exponent, a
// signed record takes 554 bytes plus the product name before padding.
struct SignedV1Case {
    const char *name;
    friend void PrintTo(const SignedV1Case &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options;
    size_t size;
};

class KeyRecordV1Signature : public ::testing::TestWithParam<SignedV1Case> {};

TEST_P(KeyRecordV1Signature, CoversEverythingButTheSignedHashTlv) {
    const auto &c = GetParam();
    TempDir dir;
    std::vector<std::string> args{"key-record", "--key", dev_key("dev-production-1"), "--sign-with",
                                  dev_key("dev-rollover"), "--out", dir.file("r.bin"), "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string json = cs_sign_ok(args);
    const Bytes rec = read_file(dir.file("r.bin"));
    ASSERT_EQ(rec.size(), c.size);
    // Bytes 1 and 2 hold the record size less the 7-byte header and the 4-byte end magic.
    EXPECT_EQ(be16(rec, 1) + 11u, rec.size());
    EXPECT_EQ(be32(rec, rec.size() - 4), 0xBEEFCAFEu);

    const size_t at = *json_number(json, "signature_tlv_offset");
    // These two checks stop the test if the reported offset doesn't point at a 256-byte signature
    // TLV, because everything below is cut out relative to it.
    ASSERT_EQ(rec[at], 8);
    ASSERT_EQ(be16(rec, at + 1), 256);
    const Bytes sig = slice(rec, at + 3, 256);
    Pkey rollover = load_key(dev_key("dev-rollover"));
    const Bytes digest = signed_parts_digest(rec, at, 256);
    // The payload form is read back from the row's own options, so no other option value in the
    // table may be the word bare.
    const bool bare = std::find(c.options.begin(), c.options.end(), "bare") != c.options.end();
    if (bare) {
        // With a bare payload the signature recovers to the digest itself. The other rows expect
        // it wrapped in a DigestInfo.
        EXPECT_EQ(signature_payload(rollover.get(), sig), digest);
    } else {
        EXPECT_TRUE(verifies_digest_info(rollover.get(), sig, digest));
    }

    // Everything after the signature up to the end magic is pad runs: each run at offset o is
    // 4 - (o mod 4) bytes of 0xEB.
    for (size_t o = at + 259; o < rec.size() - 4;) {
        const size_t run = 4 - o % 4;
        for (size_t i = 0; i < run; ++i) ASSERT_EQ(rec[o + i], 0xEB) << "offset " << o + i;
        o += run;
    }
}

// Runs are added until the size with the end magic is a multiple of --align, 8 unless given. The
// BarePayload row needs 554 + 1 = 555 bytes: a 1-byte run gives 556, which is no multiple of 8,
// and a 4-byte run gives 560. The three-byte exponent saves one byte, so four product characters
// end up at the same 557 as three with the usual exponent.
INSTANTIATE_TEST_SUITE_P(
    Layouts, KeyRecordV1Signature,
    ::testing::Values(
        SignedV1Case{"Production25CharsTwoPadRuns", {"--type", "1", "--product", "CODESIGN DEV PRODUCTION 1"}, 584},
        SignedV1Case{"Special30CharsNoPad", {"--type", "2", "--product", std::string(30, 'S')}, 584},
        SignedV1Case{"Rollover13CharsOneByteRun", {"--type", "3", "--product", "CS DEV PROD 2"}, 568},
        SignedV1Case{"AlignFour", {"--type", "1", "--product", "ABC", "--align", "4"}, 560},
        SignedV1Case{"NoPad", {"--type", "1", "--product", "ABC", "--align", "1"}, 557},
        SignedV1Case{"ThreeByteExponent", {"--type", "1", "--product", "ABCD", "--exponent-size", "3"}, 560},
        SignedV1Case{"BarePayload", {"--type", "1", "--product", "P", "--sig-payload", "bare"}, 560}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(KeyRecordV1, RolloverRecordWithoutSignatureAndRevokedMagic) {
    TempDir dir;
    cs_sign_ok({"key-record", "--key", dev_key("dev-rollover"), "--type", "rollover", "--product", "R", "--revoked",
                "--out", dir.file("r.bin")});
    const Bytes rec = read_file(dir.file("r.bin"));
    // --revoked leaves zero where other records carry 0xAB1234CD.
    EXPECT_EQ(be32(rec, 3), 0u);
    std::vector<unsigned> tags;
    for (size_t o = 7; o < rec.size() - 4 && rec[o] != 0xEB;) {
        tags.push_back(rec[o]);
        // Tag 3 advances by its header alone so that the modulus and exponent inside it are listed
        // too.
        o += rec[o] == 3 ? 3 : 3 + be16(rec, o + 1);
    }
    EXPECT_EQ(tags, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7}));
    // The first TLV starts at 7, so its value is at 10. Type 3 is the number for rollover.
    EXPECT_EQ(rec[10], 3);
}

// Walks a version-2 record's TLVs (tags 6 and 19 enclose the TLVs after them).
std::vector<Tlv> v2_tlvs(const Bytes &rec) {
    std::vector<Tlv> tlvs;
    // The TLVs start at 15, after the 7 header bytes and the 8-byte key id.
    for (size_t o = 15; o < rec.size() - 4 && rec[o] != 0xED;) {
        const size_t len = be16(rec, o + 1);
        const bool enclosing = rec[o] == 6 || rec[o] == 19;
        // An enclosing TLV gets its two length bytes as its value, because its content is listed
        // separately. Callers read the length back with be16.
        tlvs.push_back({rec[o], o, enclosing ? Bytes{static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)}
                                             : slice(rec, o + 3, len)});
        o += enclosing ? 3 : 3 + len;
    }
    return tlvs;
}

TEST(KeyRecordV2, RsaRecordsUnsignedAndSigned) {
    TempDir dir;
    Pkey key = load_key(dev_key("dev-production-2"));
    Pkey rollover = load_key(dev_key("dev-rollover"));
    for (bool signed_record : {false, true}) {
        SCOPED_TRACE(signed_record ? "v2-signed" : "v2");
        std::vector<std::string> args{"key-record", "--format", signed_record ? "v2-signed" : "v2", "--key",
                                      dev_key("dev-production-2"), "--type", "2", "--version", "B", "--product",
                                      "PROD", "--key-id", "0x1122334455667788", "--key-usage", "0x0203",
                                      "--start-time", "5", "--out", dir.file(signed_record ? "s.bin" : "r.bin")};
        if (signed_record) args.insert(args.end(), {"--sign-with", dev_key("dev-rollover")});
        cs_sign_ok(args);
        const Bytes rec = read_file(dir.file(signed_record ? "s.bin" : "r.bin"));
        EXPECT_EQ(rec[0], signed_record ? 0xCE : 0xBE);
        EXPECT_EQ(be16(rec, 1) + 19u, rec.size());
        EXPECT_EQ(be32(rec, 3), 0xAB1234CDu);
        EXPECT_EQ(hex(slice(rec, 7, 8)), "1122334455667788");
        EXPECT_EQ(be32(rec, rec.size() - 4), 0xBEEFCAFEu);

        auto tlvs = v2_tlvs(rec);
        std::vector<unsigned> tags;
        std::map<unsigned, Tlv> by_tag;
        for (const auto &t : tlvs) {
            tags.push_back(t.tag);
            by_tag.emplace(t.tag, t);
        }
        std::vector<unsigned> expected_tags{1, 2, 3, 4, 5, 6, 17, 18, 19, 20, 21, 22, 23};
        if (signed_record) expected_tags.push_back(7);
        EXPECT_EQ(tags, expected_tags);
        EXPECT_EQ(by_tag.at(2).value, (Bytes{2, 3}));
        EXPECT_EQ(by_tag.at(3).value, (Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
        EXPECT_EQ(by_tag.at(17).value, Bytes{2});
        EXPECT_EQ(by_tag.at(18).value, Bytes{1});
        EXPECT_EQ(by_tag.at(19).value, (Bytes{0x01, 0x0A})); // 256 + 4 + 6
        EXPECT_EQ(by_tag.at(20).value, key_modulus(key.get()));
        EXPECT_EQ(by_tag.at(21).value, (Bytes{0, 1, 0, 1}));
        EXPECT_EQ(by_tag.at(22).value, Bytes{'B'});
        EXPECT_EQ(by_tag.at(23).value, (Bytes{'P', 'R', 'O', 'D'}));
        // Tag 6 counts the TLVs after it up to the signature.
        const size_t payload_end = signed_record ? by_tag.at(7).offset : rec.size() - 4;
        EXPECT_EQ(be16(by_tag.at(6).value, 0), payload_end - (by_tag.at(6).offset + 3));
        if (signed_record) {
            const Tlv &sig = by_tag.at(7);
            EXPECT_TRUE(verifies_digest_info(rollover.get(), sig.value, signed_parts_digest(rec, sig.offset, 256)));
        }
    }
}

TEST(KeyRecordV2, LdwmPublicKeyWithEmptyExponentAndPadRuns) {
    TempDir dir;
    const std::string pk = "00112233445566778899aabbccddeeff0102030405";
    cs_sign_ok({"key-record", "--format", "v2", "--ldwm-public", pk, "--type", "1", "--product", "LD", "--key-id",
                "9", "--align", "8", "--out", dir.file("r.bin")});
    const Bytes rec = read_file(dir.file("r.bin"));
    std::map<unsigned, Tlv> by_tag;
    for (const auto &t : v2_tlvs(rec)) by_tag.emplace(t.tag, t);
    EXPECT_EQ(hex(by_tag.at(20).value), pk);
    EXPECT_EQ(by_tag.at(18).value, Bytes{3});
    // This key has no exponent, but its TLV is still there with length 0, so tag 19 counts its
    // header: 21 key bytes + 0 + 6 = 27.
    EXPECT_TRUE(by_tag.at(21).value.empty());
    EXPECT_EQ(be16(by_tag.at(19).value, 0), 21 + 6);
    EXPECT_EQ(rec.size() % 8, 0u);
    // After the product name: 0xED pad runs up to the end magic.
    const size_t after = by_tag.at(23).offset + 5;
    // Without at least one pad byte the loop below would check nothing and still pass.
    ASSERT_LT(after, rec.size() - 4);
    for (size_t o = after; o < rec.size() - 4; ++o) EXPECT_EQ(rec[o], 0xED);
}

// message is a piece of text that must occur in the error output. It ties the failure to the
// intended cause, as status 2 alone would also fit a different usage error.
struct KeyRecordError {
    const char *name;
    friend void PrintTo(const KeyRecordError &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options;
    const char *message;
};

class KeyRecordErrors : public ::testing::TestWithParam<KeyRecordError> {};

TEST_P(KeyRecordErrors, AreUsageErrors) {
    TempDir dir;
    std::vector<std::string> args{"key-record", "--out", dir.file("r.bin")};
    // The word KEY in a row stands for a key file and is replaced with its path when the test
    // runs. Only an argument equal to KEY is replaced, so the option --key stays as it is.
    for (auto o : GetParam().options) args.push_back(o == "KEY" ? dev_key("dev-production-1") : o);
    RunResult r = run_cs_sign(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// Each row must trip the check it names and no earlier one. BadAlign uses type 3, which needs no
// signer, so the missing --sign-with can't be reported first. The LdwmInVersion1 and BothKeys rows
// also lack a signer, so their own complaints have to come before that one.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRecordErrors,
    ::testing::Values(
        KeyRecordError{"ProductionWithoutSigner", {"--key", "KEY", "--type", "1", "--product", "P"}, "--sign-with"},
        KeyRecordError{"LdwmInVersion1", {"--ldwm-public", "00", "--type", "1", "--product", "P"}, "v2"},
        KeyRecordError{"V2WithoutKeyId", {"--format", "v2", "--key", "KEY", "--type", "1", "--product", "P"},
                       "--key-id"},
        KeyRecordError{"BothKeys", {"--key", "KEY", "--ldwm-public", "00", "--type", "1", "--product", "P"},
                       "exactly one"},
        KeyRecordError{"BadAlign", {"--key", "KEY", "--type", "3", "--product", "P", "--align", "3"}, "--align"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cstest
