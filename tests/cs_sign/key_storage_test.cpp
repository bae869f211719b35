// SPDX-License-Identifier: Apache-2.0
// The built-in primary key storage image made from the development keys, and key-storage.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

namespace cstest {
namespace {

// The committed image, compiled exactly as the library compiles it: inside an initializer list.
const uint8_t kPrimary[] = {
#include "keys/builtin_keystore_dev.inc"
};

// The path of the same text that is compiled into kPrimary above. The first test reads the image
// as bytes, while the regeneration test needs the text, comments included.
constexpr const char *kIncPath = CODESIGN_SOURCE_DIR "/src/keys/builtin_keystore_dev.inc";

struct ExpectedRecord {
    size_t size;
    uint8_t key_type;
    const char *key;
};

TEST(BuiltinPrimary, HoldsThreeSignedDevelopmentRecords) {
    const Bytes storage(std::begin(kPrimary), std::end(kPrimary));
    // The records lie back to back with nothing between or after them: 584 + 584 + 568 = 1736.
    ASSERT_EQ(storage.size(), 1736u);
    const ExpectedRecord expected[] = {{584, 1, "dev-production-1"}, {584, 2, "dev-special"},
                                       {568, 1, "dev-production-2"}};
    Pkey rollover = load_key(dev_key("dev-rollover"));
    size_t start = 0;
    for (const auto &e : expected) {
        SCOPED_TRACE(e.key);
        const Bytes rec = slice(storage, start, e.size);
        // start moves on by the expected size, not by the length in the record, so a wrong length
        // fails below instead of shifting the records that follow.
        start += e.size;
        ASSERT_EQ(rec[0], 0xAE);
        ASSERT_EQ(be16(rec, 1) + 11u, e.size);
        EXPECT_EQ(be32(rec, 3), 0xAB1234CDu);
        EXPECT_EQ(be32(rec, e.size - 4), 0xBEEFCAFEu);
        EXPECT_EQ(e.size % 8, 0u);

        // Tags 1 to 8 in order, tag 3 enclosing modulus and exponent.
        std::vector<Tlv> tlvs;
        size_t o = 7;
        while (o < e.size - 4 && rec[o] != 0xEB) {
            const size_t len = be16(rec, o + 1);
            tlvs.push_back({rec[o], o, rec[o] == 3 ? Bytes{} : slice(rec, o + 3, len)});
            o += rec[o] == 3 ? 3 : 3 + len;
        }
        // The TLVs are used by index from here on, so their count has to be settled first.
        ASSERT_EQ(tlvs.size(), 8u);
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(tlvs[i].tag, i + 1);
        Pkey key = load_key(dev_key(e.key));
        EXPECT_EQ(tlvs[0].value, Bytes{e.key_type});
        EXPECT_EQ(tlvs[1].value, Bytes{1});
        EXPECT_EQ(be16(rec, tlvs[2].offset + 1), 266);
        EXPECT_EQ(tlvs[3].value, key_modulus(key.get()));
        EXPECT_EQ(tlvs[4].value, (Bytes{0, 1, 0, 1}));
        EXPECT_EQ(tlvs[5].value, Bytes{'A'});
        EXPECT_FALSE(tlvs[6].value.empty());
        // 554 bytes are the same in each of these records: 7 header bytes, 284 for tags 1 to 6, 3
        // for the product's header, 259 for the signature and 4 for the end magic. The product
        // name and the pad make up the rest.
        EXPECT_EQ(e.size, 554 + tlvs[6].value.size() + (e.size - 4 - o));
        ASSERT_EQ(tlvs[7].value.size(), 256u);

        // Pad runs after the signature: 4 - (o mod 4) bytes of 0xEB each, up to the end magic.
        EXPECT_EQ(o, tlvs[7].offset + 259);
        while (o < e.size - 4) {
            for (size_t i = 0; i < 4 - o % 4; ++i) ASSERT_EQ(rec[o + i], 0xEB);
            // o may move only after the inner loop is done, as the run length is computed from it
            // on each pass.
            o += 4 - o % 4;
        }
        EXPECT_EQ(o, e.size - 4);

        const auto sig_at = tlvs[7].offset;
        // 259 is the whole signature TLV, header included. The pad and end magic after it are
        // signed too.
        const Bytes digest = sha512_parts({std::span(rec).first(sig_at), std::span(rec).subspan(sig_at + 259)});
        EXPECT_TRUE(verifies_digest_info(rollover.get(), tlvs[7].value, digest));
    }
}

// The script's output must equal the committed file to the last character, so a change to the
// keys, the script or the record layout means committing a new file. This relies on signing giving
// the same bytes on each run.
TEST(BuiltinPrimary, RegeneratesIdenticallyFromTheKeys) {
    TempDir dir;
    RunResult r = run_program(CODESIGN_SOURCE_DIR "/scripts/make-dev-keystore.sh",
                              {"--cs-sign", CODESIGN_CS_SIGN, "--out", dir.file("k.inc")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string made = read_text(dir.file("k.inc"));
    EXPECT_EQ(made, read_text(kIncPath));
    EXPECT_NE(made.find("scripts/make-dev-keystore.sh"), std::string::npos);
    EXPECT_NE(made.find("DEVELOPMENT"), std::string::npos);
}

TEST(KeyStorage, ConcatenatesRecordsAndZeroFills) {
    TempDir dir;
    write_file(dir.file("a"), {1, 2, 3});
    write_file(dir.file("b"), {4, 5});
    cs_sign_ok({"key-storage", "--out", dir.file("s"), "--size", "8", dir.file("a"), dir.file("b")});
    EXPECT_EQ(read_file(dir.file("s")), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));

    cs_sign_ok({"key-storage", "--out", dir.file("zeros"), "--size", "300"});
    EXPECT_EQ(read_file(dir.file("zeros")), Bytes(300, 0));

    cs_sign_ok({"key-storage", "--format", "c-array", "--comment", "made for a test", "--out", dir.file("s.inc"),
                dir.file("a"), dir.file("b")});
    const std::string text = read_text(dir.file("s.inc"));
    EXPECT_EQ(text.substr(0, 22), "/*\n * made for a test\n");
    EXPECT_NE(text.find("*/\n0x01, 0x02, 0x03, 0x04, 0x05\n"), std::string::npos) << text;

    RunResult r =
        run_cs_sign({"key-storage", "--out", dir.file("s"), "--force", "--size", "4", dir.file("a"), dir.file("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than --size 4"), std::string::npos) << r.err;
}

} // namespace
} // namespace cstest
