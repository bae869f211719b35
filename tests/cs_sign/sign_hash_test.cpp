// SPDX-License-Identifier: Apache-2.0
// sign-hash: base64 signatures of a 64-byte hash, in both payload forms, for every base64
// padding case (256, 384 and 512-byte signatures).
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace cstest {
namespace {

// Feeds sign-hash a 64-byte hash and checks the base64 text it prints. The parameterised test
// decodes that text, recovers the payload with the key and compares it with either the bare hash
// or its digest info, while the case table fixes the expected length and padding for each key
// size. A second test gives the same hash through each input option and expects identical text,
// then expects exit status 2 for unusable combinations.
Bytes base64_decode(const std::string &text) {
    Bytes out(text.size() / 4 * 3 + 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t len = static_cast<size_t>(n);
    // For 344 characters the decoder reports 258 bytes, and the two trailing '=' bring that down
    // to the real 256.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --len; // DecodeBlock keeps pad bytes
    out.resize(len);
    return out;
}

struct HashCase {
    const char *name;
    friend void PrintTo(const HashCase &c, std::ostream *os) { *os << c.name; }
    unsigned bits;
    const char *payload;
    size_t text_length;
    const char *ending; // the padding the text ends with
};

class SignHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(SignHash, Base64SignatureOfTheHash) {
    const auto &c = GetParam();
    const std::string key_path = c.bits == 2048 ? dev_key("dev-production-1") : generated_key(c.bits);
    Bytes hash(64);
    // The bytes fall from 0xF0 to 0xB1 without repeating, so a reordered or shortened hash cannot
    // compare equal.
    for (size_t i = 0; i < 64; ++i) hash[i] = static_cast<uint8_t>(0xF0 - i);
    RunResult r = run_cs_sign({"sign-hash", "--key", key_path, "--hash", hex(hash), "--sig-payload", c.payload});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.back(), '\n');
    const std::string text = r.out.substr(0, r.out.size() - 1);
    EXPECT_EQ(text.size(), c.text_length);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The second half rejects surplus padding: "==" also ends with "=", so the one-pad case needs
    // it. With an empty ending the first half is true for any text, and only the second proves
    // there is no '='.
    EXPECT_TRUE(text.ends_with(c.ending) && !text.ends_with(std::string(c.ending) + "="));

    const Bytes sig = base64_decode(text);
    EXPECT_EQ(sig.size(), c.bits / 8);
    Pkey key = load_key(key_path);
    EXPECT_EQ(signature_payload(key.get(), sig), std::string(c.payload) == "bare" ? hash : digest_info(hash));
}

// Lengths follow from the signature size modulo 3: 256 = 85*3+1 gives 86*4 = 344 characters, 384 =
// 128*3 gives 512, and 512 = 170*3+2 gives 171*4 = 684.
INSTANTIATE_TEST_SUITE_P(Cases, SignHash,
                         ::testing::Values(HashCase{"Rsa2048DigestInfo", 2048, "digestinfo", 344, "=="},
                                           HashCase{"Rsa2048Bare", 2048, "bare", 344, "=="},
                                           HashCase{"Rsa3072NoPadding", 3072, "digestinfo", 512, ""},
                                           HashCase{"Rsa4096OnePad", 4096, "digestinfo", 684, "="}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SignHashSources, HashFileDataFileAndOutFileAgree) {
    TempDir dir;
    const Bytes data{'s', 'i', 'g', 'n', ' ', 'm', 'e'};
    const Bytes hash = sha512(data);
    write_file(dir.file("data"), data);
    write_file(dir.file("raw"), hash);
    // The line end makes this file 129 bytes, so --hash-file has to accept hex text with a
    // trailing newline as well as 64 raw bytes.
    const std::string hex_text = hex(hash) + "\n";
    write_file(dir.file("hex"), Bytes(hex_text.begin(), hex_text.end()));
    const std::string key = dev_key("dev-special");

    const std::string from_hash = cs_sign_ok({"sign-hash", "--key", key, "--hash", hex(hash)});
    EXPECT_EQ(cs_sign_ok({"sign-hash", "--key", key, "--data", dir.file("data")}), from_hash);
    EXPECT_EQ(cs_sign_ok({"sign-hash", "--key", key, "--hash-file", dir.file("raw")}), from_hash);
    EXPECT_EQ(cs_sign_ok({"sign-hash", "--key", key, "--hash-file", dir.file("hex")}), from_hash);
    cs_sign_ok({"sign-hash", "--key", key, "--hash", hex(hash), "--out", dir.file("sig.txt")});
    const Bytes written = read_file(dir.file("sig.txt"));
    EXPECT_EQ(std::string(written.begin(), written.end()) + "\n", from_hash); // no line end in the file

    // In turn: a hash one byte short, two sources at once, and no source.
    for (const auto &bad : std::vector<std::vector<std::string>>{
             {"--hash", hex(slice(hash, 0, 63))}, {"--hash", hex(hash), "--data", dir.file("data")}, {}}) {
        std::vector<std::string> args{"sign-hash", "--key", key};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_EQ(run_cs_sign(args).status, 2);
    }
}

} // namespace
} // namespace cstest
