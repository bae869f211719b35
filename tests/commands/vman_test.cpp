// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "common/alloc.hpp"
#include "support/fifo_wait.hpp"
#include "common/status_codes.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cmdtest::Bytes;

// A package and its detached envelope: cs-sign appends an envelope to the package bytes and
// signs the whole, which is exactly the joined buffer the package verification builds.
class VmanPackage : public ::testing::Test {
protected:
    void SetUp() override {
        Bytes payload;
        // The cast keeps the low 8 bits, so i = 37 gives 259, stored as 3. The content is the same
        // on every run.
        for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<std::uint8_t>(i * 7));
        const std::string source = device.file("build/payload");
        cstest::write_file(source, payload);
        const std::string joined_path = device.file("build/joined");
        cmdtest::cs_sign({"sign-file", "--in", source, "--out", joined_path, "--key", cmdtest::dev_key("dev-production-1")});
        const Bytes joined = cstest::read_file(joined_path);
        // The split point is the payload size: the first 3000 bytes become the package and all
        // that follows is the envelope. This relies on cs-sign leaving the payload bytes in front.
        package_bytes.assign(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(payload.size()));
        envelope_bytes.assign(joined.begin() + static_cast<std::ptrdiff_t>(payload.size()), joined.end());
        restore();
    }

    // Writes the in-memory copies, including any change a test made to them. A directory or other
    // special file at either path must be removed first, because it can't be overwritten as a
    // regular file.
    void restore() {
        cstest::write_file(package, package_bytes);
        cstest::write_file(envelope, envelope_bytes);
    }

    struct Outcome {
        cs_status status;
        std::string output;
    };
    // Null paths stand for the fixture's own files. The display name "vm:demo.pkg" differs from
    // the real path on purpose, so the output shows which of the two a message used. The selector
    // may be a bare digit or a text ending in it: "4" and "vman verify 4" both verify.
    Outcome command(const char *digit, const char *pkg = nullptr, const char *env = nullptr) {
        cstest::StdoutCapture capture;
        const cs_status status = cs_show_vman_commands(digit, "vm:demo.pkg", pkg != nullptr ? pkg : package.c_str(),
                                                       env != nullptr ? env : envelope.c_str(), 0);
        return {status, capture.take()};
    }
    Outcome internal(std::uint32_t operation_type) {
        cstest::StdoutCapture capture;
        const cs_status status = verify_vman_package_internal(package.c_str(), envelope.c_str(), operation_type, 0);
        return {status, capture.take()};
    }
    // Not the opposite of both_present(): if just one file is left, both functions return false,
    // so a half-finished deletion fails either check.
    bool both_deleted() const { return !std::filesystem::exists(package) && !std::filesystem::exists(envelope); }
    bool both_present() const { return std::filesystem::exists(package) && std::filesystem::exists(envelope); }

    // Must stay declared before package and envelope. Members are initialised in declaration
    // order, and both paths are computed by calling device.file().
    cmdtest::DemoDevice device;
    const std::string package = device.file("vman/demo.pkg");
    const std::string envelope = device.file("vman/demo.pkg.sig");
    Bytes package_bytes;
    Bytes envelope_bytes;
};

TEST_F(VmanPackage, VerifyReportsTheOutcomeAndDeletesBothFiles) {
    const Outcome ok = command("vman verify 4");
    EXPECT_EQ(cs::status::kOk, ok.status);
    EXPECT_EQ("Digital signature successfully verified in file vm:demo.pkg\n", ok.output);
    EXPECT_TRUE(both_deleted());

    // A corrupted package: reported under the package path, then under the display name; the
    // command still returns the parse status.
    restore();
    // One flipped bit in the last byte is enough to break the signature. The changed copy doesn't
    // reach other tests, because the framework builds a new fixture for each one.
    package_bytes.back() ^= 1;
    restore();
    const Outcome bad = command("4");
    EXPECT_EQ(cs::status::kOk, bad.status);
    EXPECT_EQ("%Error verifying " + package + ": Digital signature verification failure\n"
              "%Error verifying vm:demo.pkg: Digital signature verification failure\n",
              bad.output);
    EXPECT_TRUE(both_deleted());
}

TEST_F(VmanPackage, ShowPrintsTheSignerUnderTheDisplayName) {
    const Outcome r = command("2");
    EXPECT_EQ(cs::status::kOk, r.status);
    // A find result of 0 means the output begins with this text, so nothing was printed ahead of
    // the name line.
    EXPECT_EQ(0u, r.output.find("\nFile Name                     : vm:demo.pkg\nImage type                    : Production"));
    EXPECT_NE(std::string::npos, r.output.find("\n        Common Name           : CodeSign Development Signing"));
    EXPECT_TRUE(both_deleted());

    restore();
    const Outcome other = command("7");
    EXPECT_EQ(cs::status::kOk, other.status);
    EXPECT_EQ("", other.output);
    EXPECT_TRUE(both_deleted()) << "a parsed envelope deletes the files whatever the command";
}

TEST_F(VmanPackage, ShortEnvelopeFileParsesButDoesNotVerify) {
    // 255 bytes: the envelope without its signature fields (status 54) and pad bytes.
    cmdtest::cs_sign({"envelope", "--out", envelope, "--order", "3,7,8,9,10,12"});
    Bytes short_envelope = cstest::read_file(envelope);
    // Makes sure that resize() pads with zeros and does not cut real envelope bytes away.
    ASSERT_LT(short_envelope.size(), 255u);
    short_envelope.resize(255, 0);
    cstest::write_file(envelope, short_envelope);
    const Outcome r = command("4");
    // Missing fields count as parsed here: the command goes on to report the image as invalid and
    // deletes both files, yet returns the status from parsing.
    EXPECT_EQ(cs::status::kEnvMissingFields, r.status) << "the parse status";
    EXPECT_EQ("%Error verifying vm:demo.pkg: Invalid Image\n", r.output);
    EXPECT_TRUE(both_deleted());
}

TEST_F(VmanPackage, FailuresBeforeTheEnvelopeParsesDeleteNothing) {
    struct Case {
        const char *what;
        Bytes envelope; // empty: no envelope file at all
        bool directory;
        // kOk in a row doesn't mean success. It marks a case where the exact code is left open and
        // any failure other than kEnvMissingFields is accepted.
        cs_status status;
    };
    const Case cases[] = {
        {"missing envelope file", {}, false, 15},
        {"envelope is a directory", {}, true, 8},
        {"envelope does not parse", Bytes(300, 0x11), false, 0},
    };
    for (const Case &c : cases) {
        // The previous row may have left a file or a directory here, and remove_all clears either
        // and accepts a missing path.
        std::filesystem::remove_all(envelope);
        cstest::write_file(package, package_bytes);
        if (c.directory) {
            cstest::make_dirs(envelope);
        } else if (!c.envelope.empty()) {
            cstest::write_file(envelope, c.envelope);
        }
        const Outcome r = command("4");
        if (c.status != cs::status::kOk) {
            EXPECT_EQ(c.status, r.status) << c.what;
        } else {
            EXPECT_NE(cs::status::kOk, r.status) << c.what;
            // This status is excluded because it counts as a parsed envelope, after which the
            // files would be deleted.
            EXPECT_NE(cs::status::kEnvMissingFields, r.status) << c.what;
        }
        EXPECT_EQ("", r.output) << c.what << ": reasons go to the errors class";
        EXPECT_TRUE(std::filesystem::exists(package)) << c.what;
        // The envelope path must still exist exactly when the row put something there, whether a
        // file or a directory.
        EXPECT_EQ(!c.envelope.empty() || c.directory, std::filesystem::exists(envelope)) << c.what;
    }
    cstest::write_file(envelope, envelope_bytes);
    cs::test::fail_allocation(1);
    const Outcome no_memory = command("4");
    // Switched off before the checks, so the simulated failure covers only the command call.
    cs::test::fail_allocation(0);
    EXPECT_EQ(cs::status::kNoMemoryForVerification, no_memory.status);
    EXPECT_TRUE(both_present());
}

// Once the envelope parsed, the inputs are deleted, but only regular files: an (empty)
// directory or a link given as the package stays, and so does what the link points to.
TEST_F(VmanPackage, OnlyRegularFilesAreDeleted) {
    const std::string elsewhere = device.file("keep/demo.pkg");
    const struct {
        const char *what;
        std::function<void()> make; // puts something other than a regular file at the package path
    } cases[] = {
        {"empty directory", [&] { cstest::make_dirs(package); }},
        {"symbolic link to a package", [&] {
             // The target is a valid package, so the expected error shows that the link is refused
             // as such, not because of its content.
             cstest::write_file(elsewhere, package_bytes);
             ASSERT_EQ(0, ::symlink(elsewhere.c_str(), package.c_str()));
         }},
        {"named pipe", [&] { ASSERT_EQ(0, ::mkfifo(package.c_str(), 0600)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(package);
        cstest::write_file(envelope, envelope_bytes);
        c.make();
        // symlink_status looks at the link itself. A call that follows links would report the
        // target's type and miss a link that had been replaced or removed.
        const auto type = std::filesystem::symlink_status(package).type();
        Outcome r{};
        // Opening a named pipe for reading normally blocks until a writer appears, so the command
        // runs under a helper that fails the test if it waits on the path.
        EXPECT_TRUE(cstest::returns_without_waiting_on(package, [&] { r = command("4"); }));
        EXPECT_EQ(cs::status::kOk, r.status) << "the parse status";
        EXPECT_NE(std::string::npos, r.output.find("%Error verifying vm:demo.pkg")) << r.output;
        EXPECT_EQ(type, std::filesystem::symlink_status(package).type());
        EXPECT_FALSE(std::filesystem::exists(envelope)) << "the envelope file is a regular file";
    }
    EXPECT_EQ(package_bytes, cstest::read_file(elsewhere));
}

TEST_F(VmanPackage, InternalVerificationKeepsTheFilesAndRecordsOnRequest) {
    const Outcome plain = internal(0);
    EXPECT_EQ(cs::status::kOk, plain.status) << plain.output;
    EXPECT_EQ("", plain.output);
    EXPECT_TRUE(both_present());
    // Operation type 0 leaves no record. This is checked before the next call, which requests one
    // and so creates the file.
    EXPECT_FALSE(std::filesystem::exists(device.at("tmp/csinfo")));

    EXPECT_EQ(0u, internal(CS_OP_BOOT_RECORD).status);
    EXPECT_TRUE(both_present());
    // The record names the package by its last path component, not by the full path or a display
    // name.
    EXPECT_NE(std::string::npos, device.text("tmp/csinfo").find("\nPACKAGE demo.pkg\n"));
}

TEST_F(VmanPackage, InternalVerificationFailures) {
    // Keeps only the leading bytes of the good envelope, so size must not exceed its length. 255
    // and 256 lie on either side of the size check.
    const auto cut_envelope = [&](std::size_t size) {
        cstest::write_file(envelope, Bytes(envelope_bytes.begin(), envelope_bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    };
    struct Case {
        const char *what;
        std::function<void()> make;
        cs_status status;
    };
    const Case cases[] = {
        {"missing package", [&] { std::filesystem::remove(package); }, cs::status::kFileOpenFailure},
        {"missing envelope", [&] { std::filesystem::remove(envelope); }, cs::status::kFileOpenFailure},
        {"package is a directory", [&] { std::filesystem::remove(package); cstest::make_dirs(package); }, cs::status::kUnusableImageFile},
        {"envelope is a directory", [&] { std::filesystem::remove(envelope); cstest::make_dirs(envelope); }, cs::status::kUnusableImageFile},
        {"envelope of 255 bytes", [&] { cut_envelope(255); }, cs::status::kUnusableImageFile},
    };
    for (const Case &c : cases) {
        // Both paths are cleared before restore(), since an earlier row may have left a directory
        // where a regular file is about to be written.
        std::filesystem::remove_all(package);
        std::filesystem::remove_all(envelope);
        restore();
        c.make();
        const Outcome r = internal(0);
        EXPECT_EQ(c.status, r.status) << c.what;
        EXPECT_EQ("", r.output) << c.what << ": reasons go to the errors class";
    }

    // 256 bytes pass the size check and reach the entry point, whose parser refuses the cut envelope.
    std::filesystem::remove_all(envelope);
    cut_envelope(256);
    const Outcome cut = internal(0);
    EXPECT_NE(cs::status::kOk, cut.status);
    // Ruling out this status shows that the size check was passed. The printed package path then
    // shows that the failure was reported further on, unlike the silent rows above.
    EXPECT_NE(cs::status::kUnusableImageFile, cut.status);
    EXPECT_NE(std::string::npos, cut.output.find(package)) << cut.output;

    restore();
    cs::test::fail_allocation(1);
    const Outcome no_memory = internal(0);
    cs::test::fail_allocation(0);
    EXPECT_EQ(cs::status::kNoMemoryForVerification, no_memory.status);
}

TEST_F(VmanPackage, JoinedBufferOfTwoGibibytesIsRefused) {
    // Growing the file with truncate fills it with zeros, without building the data in memory. The
    // package size is chosen so that both files together make 2147483647 bytes, the largest signed
    // 32-bit value: an envelope of 500 bytes would give a package of 2147483147.
    ASSERT_EQ(0, ::truncate(package.c_str(), static_cast<off_t>(2147483647 - envelope_bytes.size())));
    const Outcome r = internal(0);
    EXPECT_EQ(cs::status::kFileNotVerifiable, r.status);
    EXPECT_EQ("%Error verifying " + package + ": Digital signature verification failed for " + package +
                  ". error=General failure\n",
              r.output);
}

} // namespace
