// SPDX-License-Identifier: Apache-2.0
// sign-package: the header layout (length at 64, TLVs from 144), the envelope as TLV 12, and a
// digest over the package with its first 56 bytes as zeros and the signature field skipped.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

namespace cstest {
namespace {

// Builds packages with sign-package and reads them back byte by byte, independently of the tool's
// own JSON report, which must agree with what is found. Each case supplies extra options and the
// header TLVs they should produce; the parameterised test walks those TLVs, then checks the
// payload, the digest and the signature. A separate test flips bytes on either side of the 56-byte
// boundary to show where signature coverage starts, and tries a prefix that is too long.
struct PackageCase {
    const char *name;
    friend void PrintTo(const PackageCase &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options;
    std::vector<std::pair<uint32_t, size_t>> tlvs; // expected header TLVs: type and value length (0: the envelope)
    size_t envelope_offset;
    std::optional<uint32_t> header_length; // nullopt: the end of the last TLV
};

class SignPackage : public ::testing::TestWithParam<PackageCase> {};

TEST_P(SignPackage, HeaderLayoutAndDigest) {
    const auto &c = GetParam();
    TempDir dir;
    const Bytes payload{'p', 'a', 'y', 'l', 'o', 'a', 'd', '!', 0, 1};
    write_file(dir.file("payload"), payload);
    std::vector<std::string> args{"sign-package", "--out", dir.file("pkg"), "--payload", dir.file("payload"),
                                  "--key", dev_key("dev-production-1"), "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string json = cs_sign_ok(args);
    const Bytes pkg = read_file(dir.file("pkg"));

    const size_t env_size = *json_number(json, "envelope_size");
    EXPECT_EQ(*json_number(json, "envelope_offset"), c.envelope_offset);

    // Walk the header TLVs as the package verification does.
    const uint32_t hl = be32(pkg, 64);
    EXPECT_EQ(*json_number(json, "header_length"), hl);
    size_t o = 144;
    for (const auto &[type, len] : c.tlvs) {
        // Stops the walk before it reads a TLV beyond the header, for instance when fewer were
        // written than expected.
        ASSERT_LT(o, hl);
        EXPECT_EQ(be32(pkg, o), type);
        const size_t n = be32(pkg, o + 4);
        // The envelope's length is not fixed in the table, so 0 stands for the size reported in
        // the JSON.
        EXPECT_EQ(n, len == 0 ? env_size : len);
        if (type == 12) {
            EXPECT_EQ(o + 8, c.envelope_offset);
        }
        // Filler is not counted in the TLV length but must be zero. A 3-byte value in the TLV at
        // 144 fills 152 to 154, leaving byte 155 as filler.
        for (size_t f = o + 8 + n; f % 4 != 0; ++f) EXPECT_EQ(pkg[f], 0) << "filler at " << f;
        // Rounds up to the next multiple of 4, where the next TLV starts: (144 + 8 + 3 + 3) / 4 *
        // 4 = 156.
        o = (o + 8 + n + 3) / 4 * 4;
    }
    EXPECT_EQ(hl, c.header_length.value_or(static_cast<uint32_t>(o)));
    // Has work to do only when --header-length asks for more than the TLVs need; the gap up to the
    // payload must be zero.
    for (size_t z = o; z < hl; ++z) ASSERT_EQ(pkg[z], 0);
    EXPECT_EQ(slice(pkg, hl, pkg.size() - hl), payload);

    const Bytes digest = verifier_digest(pkg, c.envelope_offset, true);
    EXPECT_EQ(json_text(json, "digest"), hex(digest));
    Tlv sig{};
    for (const auto &t : envelope_tlvs(slice(pkg, c.envelope_offset, env_size)))
        if (t.tag == 11) sig = t;
    Pkey key = load_key(dev_key("dev-production-1"));
    EXPECT_TRUE(verifies_digest_info(key.get(), sig.value, digest));
}

// The offset 180 comes from 144 + 8 + 3 rounded up to 156, then 156 + 8 + 8 = 172 for the
// envelope's TLV, whose value starts 8 bytes later. An envelope placed first has its value at 144
// + 8 = 152.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SignPackage,
    ::testing::Values(
        PackageCase{"EnvelopeOnly", {}, {{12, 0}}, 152, std::nullopt},
        PackageCase{"AfterTwoTlvsWithFiller",
                    {"--header-tlv", "1:abc", "--header-tlv", "5:hex:0102030405060708"},
                    {{1, 3}, {5, 8}, {12, 0}},
                    180,
                    std::nullopt},
        PackageCase{"EnvelopeFirstThenTlv",
                    {"--header-tlv", "7:xy", "--envelope-index", "0"},
                    {{12, 0}, {7, 2}},
                    152,
                    std::nullopt},
        PackageCase{"LargerHeaderLength", {"--header-length", "4096"}, {{12, 0}}, 152, 4096}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SignPackageCoverage, FirstFiftySixBytesAreNotSigned) {
    TempDir dir;
    const std::string json = cs_sign_ok({"sign-package", "--out", dir.file("pkg"), "--key",
                                         dev_key("dev-production-2"), "--prefix", "hex:cafe", "--json"});
    Bytes pkg = read_file(dir.file("pkg"));
    EXPECT_EQ(pkg[0], 0xCA);
    EXPECT_EQ(pkg[1], 0xFE);
    const size_t env = *json_number(json, "envelope_offset");
    Tlv sig{};
    for (const auto &t : envelope_tlvs(slice(pkg, env, pkg.size() - env)))
        if (t.tag == 11) sig = t;
    Pkey key = load_key(dev_key("dev-production-2"));

    // This flip is never undone, which does not disturb the next check because the digest takes
    // these bytes as zeros.
    pkg[55] ^= 0xFF; // inside the unsigned prefix: still verifies
    EXPECT_TRUE(verifies_digest_info(key.get(), sig.value, verifier_digest(pkg, env, true)));
    pkg[56] ^= 0xFF; // the first signed byte
    EXPECT_FALSE(verifies_digest_info(key.get(), sig.value, verifier_digest(pkg, env, true)));

    // 114 hex digits make 57 bytes, one more than the prefix may hold.
    RunResult r = run_cs_sign({"sign-package", "--out", dir.file("p2"), "--key", dev_key("dev-production-2"),
                               "--prefix", "hex:" + std::string(2 * 57, '0')});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("at most 56 bytes"), std::string::npos) << r.err;
}

} // namespace
} // namespace cstest
