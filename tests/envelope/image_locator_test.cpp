// SPDX-License-Identifier: Apache-2.0
// Finding the signature envelope in the header TLVs of an image file.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_support.hpp"
#include "tlv_fixtures.hpp"
#include "common/status_codes.hpp"

namespace {

using namespace envtest;

// Writes image files with hand-made header TLVs to a temporary directory, runs the envelope lookup
// on them and checks the status, the offset and length, the parsed record and the printed text.
// The image function lays out a file from a header length and a list of TLVs, cut shortens it, and
// the fixture's locate puts the bytes on disk and gathers the results of the call in a Located.
// Offset and length start at -1 there, so a test can tell when the call left them alone. The
// errors debug flag outlives a test, so the test that sets it must clear it again.
struct HeaderTlv {
    uint32_t type;
    Bytes value;
    long length = -1; // written length; -1: the value's size
};

// An image file: header length at 64, header TLVs from 144 (each next one at the next multiple
// of four), zero bytes up to the header length, then `payload` bytes of image.
Bytes image(uint32_t header_length, const std::vector<HeaderTlv> &tlvs, size_t payload = 64) {
    Bytes b(144, 0);
    put_be32(b, 64, header_length);
    for (const HeaderTlv &t : tlvs) {
        const size_t at = b.size();
        b.resize(at + 8);
        put_be32(b, at, t.type);
        // The written length counts the value without its filler bytes: a 3-byte value is written
        // as 3 and takes 4 bytes in the file.
        put_be32(b, at + 4, t.length < 0 ? static_cast<uint32_t>(t.value.size()) : static_cast<uint32_t>(t.length));
        b.insert(b.end(), t.value.begin(), t.value.end());
        while (b.size() % 4 != 0) b.push_back(0);
    }
    // The file grows to the header length but is never cut to it. With header length 0 or 145 the
    // TLVs stay in the file behind the declared end, which is what those cases of the status table
    // rely on.
    if (b.size() < header_length) b.resize(header_length, 0);
    b.insert(b.end(), payload, 0xD7);
    return b;
}

// The length must not exceed the size of b, since the end iterator is computed without a check.
Bytes cut(const Bytes &b, size_t length) { return Bytes(b.begin(), b.begin() + static_cast<long>(length)); }

// The destructor frees the buffers of env, so a copy would free them a second time; that is why
// the copy constructor is deleted and locate fills the object by reference.
struct Located {
    cs_status status = 0;
    code_sign_envelope_ env{};
    int32_t offset = -1;
    int32_t length = -1;
    std::string out; // standard output of the call
    Located() = default;
    Located(const Located &) = delete;
    ~Located() { cs_cleanup_signature_envelope(&env); }
};

class ImageLocatorTest : public ::testing::Test {
protected:
    // Each call overwrites the same image.bin, and the file stays there afterwards for a test that
    // wants to call the locator directly. The capture starts after the file is written, so out
    // holds the output of the lookup and nothing else. Use a fresh Located for each call: an old
    // one would carry over its offset, length and buffers.
    void locate(const Bytes &bytes, Located &r, int verbose = 0) const {
        const std::string path = dir_.file("image.bin");
        cstest::write_file(path, bytes);
        cstest::StdoutCapture cap;
        r.status = code_sign_get_image_envelope(path.c_str(), &r.env, &r.offset, &r.length, verbose);
        r.out = cap.take();
    }
    cstest::TempDir dir_;
};

TEST_F(ImageLocatorTest, FindsTheEnvelopeAfterOtherTlvs) {
    // The key version 'F' and the signature byte 0x77 are marks that the checks below look for, to
    // show that the record was filled from the value of the type 12 TLV.
    const Bytes envelope = signature_envelope('F', 0x77);
    Located r;
    locate(image(4096, {{1, {1, 2, 3}}, {5, Bytes(8, 9)}, {12, envelope}}), r, 1);
    ASSERT_EQ(cs::status::kOk, r.status);
    EXPECT_EQ(180, r.offset); // 144 + 8 + 4 (3 bytes and a filler byte) + 8 + 8 + 8
    EXPECT_EQ(static_cast<int32_t>(envelope.size()), r.length);
    EXPECT_EQ('F', r.env.key_version);
    ASSERT_NE(nullptr, r.env.signature);
    EXPECT_EQ(0x77, r.env.signature[0]);
    EXPECT_EQ("", r.out) << "a valid envelope prints nothing";

    // Either output may be null.
    const std::string path = dir_.file("image.bin");
    // This call reads the image.bin that locate left behind. Its record is not inside a Located,
    // so it needs its own cleanup.
    code_sign_envelope_ env{};
    EXPECT_EQ(cs::status::kOk, code_sign_get_image_envelope(path.c_str(), &env, nullptr, nullptr, 0));
    cs_cleanup_signature_envelope(&env);
}

TEST_F(ImageLocatorTest, StatusOfEachHeader) {
    const Bytes envelope = signature_envelope();
    struct Case {
        const char *name;
        Bytes file;
        cs_status expected;
        std::string out; // with verbose on
    };
    const std::string unsigned_line = "\nUnsigned package found ... continuining ...\n";
    // Positions decide several rows. In the row without an envelope TLV, the first TLV ends at 144
    // + 8 + 4 = 156 and the second at 156 + 8 + 3940 = 4104, past the header end at 4096, and the
    // result is still "not present". Only a length above the whole header length, 1200 against
    // 1000, gets the "exceeds header" message. The length limit lies between 0x1FFFF, accepted,
    // and 0x20000, refused. A cut at 160 leaves 8 bytes of the envelope, whose value starts at
    // 152.
    const Case cases[] = {
        // A TLV of length 0 is read, and refused, only from header length 145 on.
        {"header length 144", image(144, {{1, {}}}), 4, unsigned_line},
        {"header length 0", image(0, {{1, {}}}), cs::status::kSignatureNotPresent, unsigned_line},
        {"header length 145", image(145, {{1, {}}}), cs::status::kGeneralFailure, "Invalid file format.\n"},
        {"no envelope TLV before the header ends", image(4096, {{1, {1}}, {2, Bytes(3940, 0)}}), cs::status::kSignatureNotPresent, unsigned_line},
        {"TLV of length 0", image(4096, {{1, {}}, {12, envelope}}), cs::status::kGeneralFailure, "Invalid file format.\n"},
        {"TLV of length 0x20000", image(0x30000, {{1, Bytes(0x20000, 1)}, {12, envelope}}), cs::status::kGeneralFailure, "Invalid file format.\n"},
        {"TLV of length 0x1FFFF", image(0x30000, {{1, Bytes(0x1FFFF, 1)}, {12, envelope}}), cs::status::kOk, ""},
        {"TLV longer than the header", image(1000, {{1, Bytes(1200, 1)}, {12, envelope}}), cs::status::kGeneralFailure,
         "TLV length 1200 exceeds header\n"},
        {"envelope without a key version", image(4096, {{12, signature_envelope(0)}}), cs::status::kEnvMissingFields,
         "\nsignature verification FAILED... FIX IT!!! \n"},
        {"TLV running past the end of the file", cut(image(4096, {{1, Bytes(4000, 1)}}, 0), 200), cs::status::kMalformedImage, ""},
        {"envelope running past the end of the file", cut(image(4096, {{12, envelope}}, 0), 160), cs::status::kMalformedImage, ""},
        {"envelope of an unsupported version", image(4096, {{12, {1, 0, 2, 1, 2, 2, 0, 4, 0, 0, 0, 0}}}), cs::status::kEnvUnsupportedVersion, ""},
    };
    for (const Case &c : cases) {
        Located r;
        locate(c.file, r, 1);
        EXPECT_EQ(c.expected, r.status) << c.name;
        EXPECT_EQ(c.out, r.out) << c.name;
        // An envelope that was found but lacks a field still reports its place, 144 + 8 = 152, and
        // keeps the fields read so far. The other failures in the table leave offset and signer
        // name untouched.
        if (c.expected == cs::status::kEnvMissingFields) {
            EXPECT_EQ(152, r.offset) << c.name;
            EXPECT_EQ(static_cast<int32_t>(signature_envelope(0).size()), r.length) << c.name;
            EXPECT_STREQ("CN=Fixture;OU=Build;O=Maker", r.env.signer_name) << c.name;
        } else if (c.expected != cs::status::kOk) {
            EXPECT_EQ(-1, r.offset) << c.name;
            EXPECT_EQ(nullptr, r.env.signer_name) << c.name;
        }
        Located quiet;
        locate(c.file, quiet, 0);
        EXPECT_EQ(c.expected, quiet.status) << c.name;
        // General failures print the same line with verbose off, while the unsigned and FAILED
        // lines vanish.
        EXPECT_EQ(c.expected == cs::status::kGeneralFailure ? c.out : "", quiet.out) << c.name << ": only the trace lines print without verbose";
    }
}

TEST_F(ImageLocatorTest, FilesThatEndInsideTheHeaderAreRefused) {
    const Bytes envelope = signature_envelope();
    // A header whose envelope ends the file: every shorter prefix cuts the header length, a
    // TLV or the envelope.
    const Bytes full = image(0, {{1, {1, 2, 3}}, {12, envelope}}, 0);
    Bytes file = full;
    put_be32(file, 64, static_cast<uint32_t>(full.size()));
    {
        Located r;
        locate(file, r);
        ASSERT_EQ(cs::status::kOk, r.status);
        ASSERT_EQ(static_cast<int32_t>(file.size()), r.offset + r.length);
    }
    for (size_t length = 0; length < file.size(); ++length) {
        Located r;
        locate(Bytes(file.begin(), file.begin() + static_cast<long>(length)), r, 1);
        ASSERT_EQ(cs::status::kMalformedImage, r.status) << "length " << length;
        ASSERT_EQ("", r.out) << "length " << length;
        ASSERT_EQ(-1, r.offset);
    }
    // A header length that reaches past the file is refused before a TLV is read, as file
    // verification refuses it, even when the TLVs up to the envelope lie inside the file.
    Bytes long_header = file;
    put_be32(long_header, 64, static_cast<uint32_t>(file.size() + 1));
    Located r;
    locate(long_header, r);
    EXPECT_EQ(cs::status::kMalformedImage, r.status);
}

TEST_F(ImageLocatorTest, OpenFailuresAndArguments) {
    code_sign_envelope_ env{};
    int32_t offset = 0, length = 0;
    EXPECT_EQ(cs::status::kBadCallerArgument, code_sign_get_image_envelope(nullptr, &env, &offset, &length, 1));
    EXPECT_EQ(cs::status::kFileOpenFailure, code_sign_get_image_envelope(dir_.file("missing.bin").c_str(), &env, &offset, &length, 1));
    struct stat folder {};
    // The limit of 68 is the end of the four-byte header length at offset 64.
    ASSERT_EQ(0, ::stat(dir_.path().c_str(), &folder));
    // A folder opens but cannot be read as an image (unless its size is already too small for a
    // header).
    EXPECT_EQ(folder.st_size < 68 ? 9u : 2u, code_sign_get_image_envelope(dir_.path().c_str(), &env, &offset, &length, 1));

    // These calls pass verbose 0, so the two messages expected below come from the errors class
    // alone.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    cstest::StdoutCapture cap;
    EXPECT_EQ(cs::status::kBadCallerArgument, code_sign_get_image_envelope(nullptr, &env, &offset, &length, 0));
    const std::string missing = dir_.file("missing.bin");
    EXPECT_EQ(cs::status::kFileOpenFailure, code_sign_get_image_envelope(missing.c_str(), &env, &offset, &length, 0));
    const std::string out = cap.take();
    // The flag is cleared before the check, so the tests that run later start with the class off.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    EXPECT_EQ("Invalid Argument in code_sign_get_image_envelope.\n\nFile " + missing + " open failed\n", out);
}

} // namespace
