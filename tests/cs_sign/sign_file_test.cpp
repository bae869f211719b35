// SPDX-License-Identifier: Apache-2.0
// sign-file: the envelope lands where asked, the digest is the one the verifier computes (the
// signature fields skipped by the effective signature length + 3), and the signatures verify.
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

namespace cstest {
namespace {

// Signs small patterned files with sign-file and checks the written bytes, the reported numbers
// and the signatures against values worked out separately. Each table row becomes one run: its
// options are completed with key paths, the output is read back, the envelope is located and split
// into TLVs, and the digest is computed again from the signed file. That recomputed digest, not
// the reported one, is what the signatures are checked against, so the tool cannot merely agree
// with itself. Two further tests pin the plain text output and the envelope fields, and a second
// table covers refused options.
struct SignFileCase {
    const char *name;
    friend void PrintTo(const SignFileCase &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options; // besides --in/--out
    size_t file_size;
    std::optional<size_t> offset;     // where the envelope is expected (nullopt: at the end)
    bool insert;
    uint16_t skip_length;
    bool dual;
    bool first_signs_final; // tag 11 signs the final digest (else an earlier one)
    bool bare;
};

// The step of 7 is odd, so the bytes repeat only after 256 positions and neighbours always differ;
// content shifted by a few bytes therefore shows up in a comparison. The result depends on n
// alone, which lets a test call it again to get the expected content.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

class SignFile : public ::testing::TestWithParam<SignFileCase> {};

TEST_P(SignFile, DigestSkipsTheSignatureFieldsAndSignaturesVerify) {
    const auto &c = GetParam();
    TempDir dir;
    const Bytes original = pattern(c.file_size);
    write_file(dir.file("in.bin"), original);
    std::vector<std::string> args{"sign-file", "--in", dir.file("in.bin"), "--out", dir.file("out.bin"), "--json"};
    // Rows hold placeholders for keys, which become real paths here. The loop variable is a copy
    // because the row is const, and args ends up with the resolved paths that key_path searches
    // later.
    for (auto o : c.options) {
        if (o == "KEY2048") o = dev_key("dev-production-1");
        if (o == "KEY2048B") o = dev_key("dev-special");
        if (o == "KEY4096") o = generated_key(4096);
        args.push_back(o);
    }
    const std::string json = cs_sign_ok(args);
    const Bytes signed_file = read_file(dir.file("out.bin"));

    // Placement: the envelope where expected, every other byte of the input unchanged.
    const size_t env_offset = c.offset.value_or(c.file_size);
    const size_t env_size = *json_number(json, "envelope_size");
    EXPECT_EQ(*json_number(json, "envelope_offset"), env_offset);
    // Inserting always adds the whole envelope, while overwriting grows the file only if the
    // envelope passes its end. With offset 900 in 1000 bytes, the signature field alone takes 259
    // bytes, so the result is 900 + env_size long.
    EXPECT_EQ(signed_file.size(), c.insert ? c.file_size + env_size : std::max(c.file_size, env_offset + env_size));
    EXPECT_EQ(slice(signed_file, 0, env_offset), slice(original, 0, env_offset));
    // Position in the input where the untouched tail starts. Inserting at 10 in a 300-byte file
    // keeps the 290 bytes from 10 on, now found after the envelope; overwriting loses the bytes
    // under the envelope, so the tail starts env_size later.
    const size_t tail_in = c.insert ? env_offset : env_offset + env_size;
    // Without this check the unsigned subtraction below would wrap around when the envelope
    // reaches or passes the end of the input.
    if (tail_in < c.file_size) {
        EXPECT_EQ(slice(signed_file, env_offset + env_size, c.file_size - tail_in),
                  slice(original, tail_in, c.file_size - tail_in));
    }

    // The skip fields as the verifier derives them from the envelope.
    const Bytes envelope = slice(signed_file, env_offset, env_size);
    std::optional<Tlv> sig, sig2;
    for (const auto &t : envelope_tlvs(envelope)) {
        if (t.tag == 11) sig = t;
        if (t.tag == 13) sig2 = t;
    }
    // These two stop the test on failure because the code below dereferences sig, and sig2 in the
    // dual rows.
    ASSERT_TRUE(sig.has_value());
    ASSERT_EQ(sig2.has_value(), c.dual);
    // TLV offsets count from the start of the envelope, so env_offset turns them into file
    // positions. They point at the tag, three bytes before the value.
    EXPECT_EQ(*json_number(json, "signature_offset"), env_offset + sig->offset);
    // Both sides are optional, so this also demands that the field is absent when there is only
    // one signature.
    EXPECT_EQ(json_number(json, "second_signature_offset"),
              sig2 ? std::optional<uint64_t>(env_offset + sig2->offset) : std::nullopt);
    EXPECT_EQ(*json_number(json, "skip_length"), c.skip_length);

    const Bytes digest = verifier_digest(signed_file, env_offset);
    EXPECT_EQ(json_text(json, "digest"), hex(digest));

    // The signature the verifier checks (tag 13 when present, else tag 11) signs that digest.
    auto key_path = [&](const std::string &opt) {
        // Stopping one short of the end keeps args[i + 1] in range. The search runs over args, not
        // the row's options, since only args has the placeholders replaced.
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == opt) return args[i + 1];
        return std::string();
    };
    Pkey key1 = load_key(key_path("--key"));
    // A bare signature holds the digest itself with no DigestInfo around it, so the recovered
    // payload is compared directly instead of going through verifies_digest_info.
    if (c.bare) {
        EXPECT_EQ(signature_payload(key1.get(), sig->value), digest);
        return;
    }
    if (c.dual) {
        Pkey key2 = load_key(key_path("--second-key"));
        EXPECT_TRUE(verifies_digest_info(key2.get(), sig2->value, digest));
    }
    // A 512-byte tag 11 field takes 515 bytes with its header. When only 259 are skipped, its last
    // 256 bytes are hashed, so tag 11 cannot sign the final digest: that digest depends on its own
    // value.
    if (c.first_signs_final) {
        EXPECT_TRUE(verifies_digest_info(key1.get(), sig->value, digest));
    } else {
        // Tag 11 lies partly inside the hashed bytes: it signs the digest taken with its field
        // still zero, and that digest is reported.
        Bytes zeroed = signed_file;
        // The added 3 steps over the tag and length, which must stay as written because only the
        // value was still zero when tag 11 was signed.
        std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(env_offset + sig->offset + 3), sig->value.size(),
                    uint8_t{0});
        const Bytes early = verifier_digest(zeroed, env_offset);
        EXPECT_EQ(json_text(json, "first_signature_digest"), hex(early));
        EXPECT_TRUE(verifies_digest_info(key1.get(), sig->value, early));
        // Shows that the tail of tag 11 really enters the final digest; if the whole field were
        // skipped, both digests would be equal.
        EXPECT_NE(early, digest);
    }
}

// The skip is the field length plus 3: 259 for 256 bytes, 515 for 512. The field decides, not the
// key: a 2048-bit key with --sig-len 512 still gives 515. In the last row the 256-byte second
// signature sets the skip to 259 although tag 11 is 512 bytes long, which is why it alone has
// first_signs_final false.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SignFile,
    ::testing::Values(
        SignFileCase{"Appended256", {"--key", "KEY2048"}, 1000, std::nullopt, false, 259, false, true, false},
        SignFileCase{"AtOffsetOverwrites", {"--key", "KEY2048", "--offset", "100"}, 1000, 100, false, 259, false,
                     true, false},
        SignFileCase{"AtOffsetPastEndGrowsFile", {"--key", "KEY2048", "--offset", "900"}, 1000, 900, false, 259,
                     false, true, false},
        SignFileCase{"Inserted", {"--key", "KEY2048", "--offset", "10", "--insert"}, 300, 10, true, 259, false, true,
                     false},
        SignFileCase{"Bare", {"--key", "KEY2048", "--sig-payload", "bare"}, 64, std::nullopt, false, 259, false, true,
                     true},
        SignFileCase{"Field512With4096Key", {"--key", "KEY4096"}, 500, std::nullopt, false, 515, false, true, false},
        SignFileCase{"Field512With2048Key", {"--key", "KEY2048", "--sig-len", "512"}, 500, std::nullopt, false, 515,
                     false, true, false},
        SignFileCase{"Dual256", {"--key", "KEY2048", "--second-key", "KEY2048B"}, 2000, std::nullopt, false, 259, true, true,
                     false},
        SignFileCase{"Dual512Then256SkipsOnly259",
                     {"--key", "KEY4096", "--second-key", "KEY2048", "--key-id", "77"},
                     700, std::nullopt, false, 259, true, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SignFileOutput, PrintsOffsetSizeAndDigestInTheVerifierLayout) {
    TempDir dir;
    write_file(dir.file("in.bin"), pattern(123));
    RunResult r = run_cs_sign({"sign-file", "--in", dir.file("in.bin"), "--key", dev_key("dev-production-2")});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes signed_file = read_file(dir.file("in.bin")); // rewritten in place
    const Bytes d = verifier_digest(signed_file, 123);
    // The 22 spaces match the width of the "Computed Hash   SHA2: " label, so the four rows of 16
    // digest bytes line up. The expected text also ends with one more padded, otherwise blank
    // line.
    const std::string pad = "\n" + std::string(22, ' ');
    const std::string expected = "Envelope offset: 123\nEnvelope size: " + std::to_string(signed_file.size() - 123) +
                                 "\nComputed Hash   SHA2: " + hex(slice(d, 0, 16)) + pad + hex(slice(d, 16, 16)) +
                                 pad + hex(slice(d, 32, 16)) + pad + hex(slice(d, 48, 16)) + pad + "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(SignFileOutput, EnvelopeCarriesTheRequestedFields) {
    TempDir dir;
    write_file(dir.file("in.bin"), pattern(10));
    const std::string json = cs_sign_ok({"sign-file", "--in", dir.file("in.bin"), "--key",
                                         dev_key("dev-special"), "--key-type", "special", "--key-version", "C",
                                         "--signer", "CN=a;OU=b;O=c", "--ca-serial", "hex:3132", "--ca-name", "CA",
                                         "--digest-algo", "4", "--key-id", "0x0102030405060708", "--json"});
    const Bytes signed_file = read_file(dir.file("in.bin"));
    // Indexing a tag the envelope lacks yields empty bytes, so a missing field fails its
    // comparison instead of ending the test.
    std::map<unsigned, Bytes> fields;
    for (const auto &t : envelope_tlvs(slice(signed_file, 10, signed_file.size() - 10))) fields[t.tag] = t.value;
    // Tag 3 holds nested TLVs with a one-byte tag and a two-byte big-endian length: the
    // 13-character signer, then the serial, where hex 3132 is the text "12", then the CA name.
    const Bytes id{4, 0, 13, 'C', 'N', '=', 'a', ';', 'O', 'U', '=', 'b', ';', 'O', '=', 'c',
                   5, 0, 2,  '1', '2', 6,   0,   2,   'C', 'A'};
    EXPECT_EQ(fields[3], id);
    EXPECT_EQ(fields[7], Bytes{4});
    EXPECT_EQ(fields[8], Bytes{1});
    EXPECT_EQ(fields[9], Bytes{0});
    EXPECT_EQ(fields[10], Bytes{2});
    EXPECT_EQ(fields[12], Bytes{'C'});
    // The key id is stored with its most significant byte first.
    EXPECT_EQ(fields[14], (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Rows of this table only: case tables elsewhere share their form, not their columns.
struct SignFileError {
    const char *name;
    friend void PrintTo(const SignFileError &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> options;
    // The rows expect 2 when the options are wrong by themselves, and 1 when the trouble appears
    // only with the actual key or input file.
    int status;
    const char *message;
};

class SignFileErrors : public ::testing::TestWithParam<SignFileError> {};

TEST_P(SignFileErrors, AreReportedWithTheirExitStatus) {
    const auto &c = GetParam();
    TempDir dir;
    write_file(dir.file("in.bin"), pattern(50));
    std::vector<std::string> args{"sign-file", "--in", dir.file("in.bin")};
    for (auto o : c.options) {
        if (o == "KEY2048") o = dev_key("dev-production-1");
        if (o == "KEY4096") o = generated_key(4096);
        args.push_back(o);
    }
    // With no --out the input is also the target, so a refused run must fail before it changes
    // that file.
    RunResult r = run_cs_sign(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("in.bin")), pattern(50)); // the input is left alone
}

// Offset 51 is the first one past the end of the 50-byte input. In the filler row, tag 13 takes
// 259 bytes and the 253-byte filler takes 256 with its header, together exactly 515: the skip
// would swallow the filler without reaching tag 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignFileErrors,
    ::testing::Values(
        SignFileError{"NoKey", {}, 2, "missing required option --key"},
        SignFileError{"BadSigLen", {"--key", "KEY2048", "--sig-len", "300"}, 2, "--sig-len must be 256 or 512"},
        SignFileError{"KeyTooLongForField", {"--key", "KEY4096", "--sig-len", "256"}, 1, "too long"},
        // Tag 13 before a 512-byte tag 11: the verifier would skip 515 bytes at tag 13, running
        // into tag 11 right after it, or (with other TLVs between them) over bytes no signature covers.
        SignFileError{"Tag13BeforeLongTag11",
                      {"--key", "KEY4096", "--second-key", "KEY2048", "--order", "3,7,8,9,10,13,11,12"},
                      1, "neither hashed nor signed; put tag 13 after tag 11"},
        SignFileError{"Tag13BeforeLongTag11WithFiller",
                      {"--key", "KEY4096", "--second-key", "KEY2048", "--order", "3,7,8,9,10,13,40,12,11", "--tlv",
                       "40:hex:" + std::string(2 * 253, 'a')},
                      1, "would skip 515 bytes at tag 13"},
        SignFileError{"OffsetPastEnd", {"--key", "KEY2048", "--offset", "51"}, 1, "beyond the end"},
        SignFileError{"MissingKeyFile", {"--key", "/nonexistent.pem"}, 1, "cannot open"},
        SignFileError{"OrderWithoutSignature", {"--key", "KEY2048", "--order", "3,7"}, 2, "tag 11"},
        SignFileError{"SecondTagWithoutKey", {"--key", "KEY2048", "--order", "3,11,13"}, 2, "--second-key"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cstest
