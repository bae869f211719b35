// SPDX-License-Identifier: Apache-2.0
// The file entry point's findings: the envelope's place, the envelope and the digest that the
// verification itself used, whatever its status, and nothing of what it never reached.
#include "verify_fixtures.hpp"
#include "common/status_codes.hpp"

#include <cstring>

namespace vt {
namespace {

// Writes the file after the change, so that path and bytes agree. The digest member stays that of
// the original image; the row with the changed payload depends on this, because its new digest
// must differ from it.
Signed changed(const Signed &from, void (*change)(Signed &)) {
    Signed s = from;
    change(s);
    s.path = write_temp(s.bytes);
    return s;
}

// The envelope of s as it lies in the file, parsed and validated on its own.
struct Expected {
    // Zeroed first, so the destructor has defined pointers to work on even if the parse fails.
    code_sign_envelope_ env{};
    explicit Expected(const Signed &s) {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(s.bytes.data() + s.env_offset, s.env_size, &env));
    }
    // The parse allocates the strings and the signature, and this object owns them. A copy would
    // release the same buffers a second time, hence the deleted copy operations.
    ~Expected() { cs_cleanup_signature_envelope(&env); }
    Expected(const Expected &) = delete;
    Expected &operator=(const Expected &) = delete;
};

class FileFindings : public VerifyTest {};

// Walks through verifications that stop at different stages and checks that the findings reach
// just as far. The stages build on each other: a parsed envelope has a place, and a computed
// digest has a parsed envelope.
TEST_F(FileFindings, AreWhatTheVerificationParsedAndHashed) {
    const Signed &good = production_image();
    Signed payload_changed = changed(good, [](Signed &s) { s.bytes[10] ^= 1; });
    Signed misplaced = changed(good, [](Signed &s) { s.env_offset += 1; s.env_size -= 1; });
    // Only the offset moves, to ten bytes before the end; env_size stays, so the range runs past
    // the file and no place is reported.
    Signed past_end = changed(good, [](Signed &s) { s.env_offset = static_cast<int32_t>(s.bytes.size()) - 10; });
    Signed missing = good;
    // This image and the next keep the good image's offset and size and change only the path, so
    // the path alone causes their failure.
    missing.path = work_dir().path() + "/no-such-file";
    Signed directory = good;
    directory.path = work_dir().path();

    // none stands for a digest never computed, signed_one for the digest stored with the image,
    // and other for one that was computed but differs from it.
    enum class Digest { none, signed_one, other };
    const struct {
        const char *what;
        const Signed &file;
        uint32_t operation_type;
        cs_status status;
        bool placed, parsed;
        Digest digest;
    } cases[] = {
        {"verified", good, 0, cs::status::kOk, true, true, Digest::signed_one},
        {"verified with a boot record", good, CS_OP_BOOT_RECORD, cs::status::kOk, true, true, Digest::signed_one},
        {"key unknown", foreign_image(), 0, cs::status::kVerificationFailure, true, true, Digest::signed_one},
        {"payload changed", payload_changed, 0, cs::status::kVerificationFailure, true, true, Digest::other},
        {"special image refused before hashing", special_image(), CS_OP_BOOT, cs::status::kSpecialImageBootFailure, true, true, Digest::none},
        {"no envelope at the place", misplaced, 0, cs::status::kEnvVersionNotFound, true, false, Digest::none},
        {"place past the end", past_end, 0, cs::status::kBadCallerArgument, false, false, Digest::none},
        {"no file", missing, 0, cs::status::kFileNotVerifiable, false, false, Digest::none},
        {"a directory", directory, 0, cs::status::kBadCallerArgument, false, false, Digest::none},
    };
    Device device;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cs_package_findings findings{};
        // Left from an earlier use: the call resets everything.
        findings.envelope_offset = 1234;
        // Nonzero flags and 0xEE bytes would show through in the rows that stop early, where both
        // flags must be 0 and the digest all zeros.
        findings.envelope_parsed = 5;
        findings.digest_computed = 7;
        std::memset(findings.digest, 0xEE, sizeof findings.digest);
        cs_status status = 0;
        {
            // The braces end this capture before verify() below captures the output itself.
            cstest::StdoutCapture quiet;
            status = cs_verify_digital_signature_file_with_findings(c.file.path.c_str(), c.file.env_offset,
                                                                    c.file.env_size, 0, 0, c.operation_type,
                                                                    &findings);
        }
        EXPECT_EQ(c.status, status);
        // The plain entry point gives the same status for the same file.
        EXPECT_EQ(verify(Entry::File, c.file, 0, c.operation_type & ~CS_OP_BOOT_RECORD).status, status);
        // An unknown place is reported as -1 in both fields, because 0 would be a valid offset.
        EXPECT_EQ(c.placed ? c.file.env_offset : -1, findings.envelope_offset);
        EXPECT_EQ(c.placed ? c.file.env_size : -1, findings.envelope_size);
        // ASSERT, because the branch below follows the pointers in the findings according to this
        // flag.
        ASSERT_EQ(c.parsed, findings.envelope_parsed != 0);
        if (c.parsed) {
            // A second, independent parse of the same bytes. The two records own separate buffers,
            // so strings and signature are compared by content and not by address.
            const Expected expected(c.file);
            const code_sign_envelope_ &got = findings.envelope;
            EXPECT_STREQ(expected.env.signer_name, got.signer_name);
            EXPECT_STREQ(expected.env.ca_name, got.ca_name);
            EXPECT_EQ(expected.env.key_type, got.key_type);
            EXPECT_EQ(expected.env.key_version, got.key_version);
            EXPECT_EQ(expected.env.signature_tlv_offset, got.signature_tlv_offset);
            // Equal lengths and a non-null pointer have to be certain before memcmp reads
            // signature_length bytes from both sides.
            ASSERT_EQ(expected.env.signature_length, got.signature_length);
            ASSERT_NE(nullptr, got.signature);
            EXPECT_EQ(0, std::memcmp(expected.env.signature, got.signature, got.signature_length));
        } else {
            // No half-filled envelope may be left behind when the parse failed or was never
            // reached.
            EXPECT_EQ(nullptr, findings.envelope.signer_name);
            EXPECT_EQ(nullptr, findings.envelope.signature);
        }
        EXPECT_EQ(c.digest != Digest::none, findings.digest_computed != 0);
        const Bytes digest(findings.digest, findings.digest + sizeof findings.digest);
        switch (c.digest) {
        case Digest::signed_one:
            EXPECT_EQ(c.file.digest, digest);
            break;
        // The stored digest belongs to the unchanged payload, so the expected value is computed
        // anew from the changed bytes. The last check of this case makes sure that the two really
        // differ.
        case Digest::other: {
            // What the file hashes to now, as the buffer entry point computes it.
            uint8_t now[64] = {};
            cstest::StdoutCapture quiet;
            EXPECT_EQ(cs::status::kVerificationFailure, cs_verify_digital_signature_buffer_returning_hash(
                               c.file.bytes.data(), static_cast<int32_t>(c.file.bytes.size()), c.file.env_offset,
                               c.file.env_size, 0, 0, now, 64));
            EXPECT_EQ(Bytes(now, now + 64), digest);
            EXPECT_NE(c.file.digest, digest);
            break;
        }
        case Digest::none:
            // Zeros, not the 0xEE bytes written before the call.
            EXPECT_EQ(Bytes(64, 0), digest);
            break;
        }
        // Comes after the comparisons, since got refers into the findings and their buffers go
        // here. It also runs for rows without an envelope, and it must leave the pointer null and
        // the flag 0 in every row.
        cs_cleanup_package_findings(&findings);
        EXPECT_EQ(nullptr, findings.envelope.signer_name);
        EXPECT_EQ(0, findings.envelope_parsed);
    }
    // The image is good, so only the null findings pointer can cause the refusal.
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_verify_digital_signature_file_with_findings(good.path.c_str(), good.env_offset, good.env_size, 0,
                                                                 0, 0, nullptr));
}

} // namespace
} // namespace vt
