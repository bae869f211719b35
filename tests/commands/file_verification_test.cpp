// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "common/alloc.hpp"
#include "support/change_during_reads.hpp"
#include "support/fifo_wait.hpp"
#include "common/status_codes.hpp"

#include <algorithm>

#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using cmdtest::Bytes;
using cmdtest::HeaderTlv;
using cmdtest::image;

const std::string kResultFile = "bootflash/cs_verify_rc.txt";

class FileVerification : public ::testing::Test {
protected:
    void SetUp() override {
        // Header TLVs 1 (3 bytes and a filler byte), 7 (1 byte, 3 filler bytes), 5 (8 bytes), then
        // the envelope.
        const std::string path = device.file("build/signed.pkg");
        cmdtest::signed_package(path, {"--header-tlv", "1:abc", "--header-tlv", "7:x", "--header-tlv", "5:12345678",
                                       "--payload", CODESIGN_SOURCE_DIR "/examples/device/README.md"});
        signed_bytes = cstest::read_file(path);
    }

    struct Outcome {
        cs_status status;
        std::string output;
    };
    Outcome verify(const char *argument, std::uint32_t verbose = 0) {
        cstest::StdoutCapture capture;
        const cs_status status = cs_show_commands("4", argument, verbose);
        return {status, capture.take()};
    }

    cmdtest::DemoDevice device;
    Bytes signed_bytes;
};

Bytes changed(Bytes bytes, std::size_t offset) {
    bytes.at(offset) ^= 0x5A;
    return bytes;
}

TEST_F(FileVerification, EveryOutcomeIsReportedAndWrittenToTheResultFile) {
    const Bytes envelope_12(300, 0xAB);
    struct Case {
        const char *what;
        std::function<void()> make; // writes bootflash/p.pkg (or what stands there)
        cs_status status;
        std::string report;
    };
    const auto write = [this](const Bytes &bytes) { device.write("bootflash/p.pkg", bytes); };
    const Case cases[] = {
        {"signed package", [&] { write(signed_bytes); }, cs::status::kOk,
         "Digital signature successfully verified in file bootflash:p.pkg\n"},
        {"bytes 0 to 55 are hashed as zeros", [&] { write(changed(changed(signed_bytes, 0), 55)); }, cs::status::kOk,
         "Digital signature successfully verified in file bootflash:p.pkg\n"},
        {"byte 56 is signed", [&] { write(changed(signed_bytes, 56)); }, cs::status::kVerificationFailure,
         "%Error verifying bootflash:p.pkg: Digital signature verification failure\n"},
        {"payload changed", [&] { write(changed(signed_bytes, signed_bytes.size() - 1)); }, cs::status::kVerificationFailure,
         "%Error verifying bootflash:p.pkg: Digital signature verification failure\n"},
        {"header length 144", [&] { write(image(144, {{12, 300, envelope_12}}, 1024)); }, cs::status::kSignatureNotPresent,
         "%Error verifying bootflash:p.pkg: Digital signature is not present\n"},
        {"no TLV 12", [&] { write(image(172, {{1, 3, {'a', 'b', 'c'}}, {5, 8, Bytes(8, 1)}}, 256)); }, cs::status::kSignatureNotPresent,
         "%Error verifying bootflash:p.pkg: Digital signature is not present\n"},
        {"TLV longer than the header", [&] { write(image(256, {{1, 257, {}}}, 1024)); }, cs::status::kGeneralFailure,
         "%Error verifying bootflash:p.pkg: General failure\n"},
        // TLV lengths from 1 to 0x1FFFF, as the image locator takes them: an empty TLV is no field.
        {"empty TLV before TLV 12", [&] { write(image(512, {{7, 0, {}}, {12, 300, envelope_12}}, 1024)); },
         cs::status::kGeneralFailure, "%Error verifying bootflash:p.pkg: General failure\n"},
        {"TLV of 0x1FFFF bytes", [&] { write(image(0x20098, {{1, 0x1FFFF, Bytes(0x1FFFF, 1)}}, 0x20098)); },
         cs::status::kSignatureNotPresent, "%Error verifying bootflash:p.pkg: Digital signature is not present\n"},
        {"TLV of 0x20000 bytes", [&] { write(image(0x30000, {{1, 0x20000, Bytes(0x20000, 1)}}, 0x30000)); },
         cs::status::kGeneralFailure, "%Error verifying bootflash:p.pkg: General failure\n"},
        {"missing file", [] {}, cs::status::kFileOpenFailure, "%Error verifying bootflash:p.pkg: Failure in opening the file\n"},
        {"directory", [&] { cstest::make_dirs(device.at("bootflash/p.pkg")); }, cs::status::kUnusableImageFile,
         "%Error verifying bootflash:p.pkg: Invalid Image\n"},
        // The header and its TLVs must lie in the file: anything else is an invalid image.
        {"empty file", [&] { write({}); }, 9, "%Error verifying bootflash:p.pkg: Invalid image\n"},
        {"67 bytes", [&] { write(Bytes(67, 0)); }, cs::status::kMalformedImage, "%Error verifying bootflash:p.pkg: Invalid image\n"},
        {"header length beyond the end", [&] { write(image(1025, {{12, 300, envelope_12}}, 1024)); }, cs::status::kMalformedImage,
         "%Error verifying bootflash:p.pkg: Invalid image\n"},
        {"TLV 12 runs past the end", [&] { write(image(400, {{12, 300, Bytes(100, 0xAB)}}, 400)); }, cs::status::kMalformedImage,
         "%Error verifying bootflash:p.pkg: Invalid image\n"},
        {"TLV header runs past the end", [&] { write(image(148, {}, 148)); }, cs::status::kMalformedImage,
         "%Error verifying bootflash:p.pkg: Invalid image\n"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove_all(device.at("bootflash/p.pkg"));
        c.make();
        const Outcome r = verify("bootflash:p.pkg");
        EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.output;
        EXPECT_EQ(c.report, r.output) << c.what;
        EXPECT_EQ(std::to_string(c.status), device.text(kResultFile)) << c.what;
    }
}

TEST_F(FileVerification, NamesThatDoNotConvertAreFilesThatCannotBeOpened) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        const char *name;
        std::string output;
    };
    const Case cases[] = {
        {"p.pkg", "Filename p.pkg is not in QUOR format\n%Error verifying p.pkg: Failure in opening the file\n"},
        {"nodev:p.pkg", "Failed to resolve file nodev:p.pkg\n%Error verifying nodev:p.pkg: Failure in opening the file\n"},
    };
    for (const Case &c : cases) {
        const Outcome r = verify(c.name);
        EXPECT_EQ(cs::status::kFileOpenFailure, r.status) << c.name;
        EXPECT_EQ(c.output, r.output) << c.name;
        EXPECT_EQ("15", device.text(kResultFile));
    }
}

TEST_F(FileVerification, StandbyNameVerifiesTheLocalFileAndVerboseAnnouncesTheStart) {
    device.write("bootflash/images/p.pkg", signed_bytes);
    const Outcome r = verify("stby-bootflash:images/p.pkg", 1);
    EXPECT_EQ(cs::status::kOk, r.status) << r.output;
    EXPECT_EQ(0u, r.output.find("\nStarting image verification\n"));
    EXPECT_NE(std::string::npos, r.output.find("Computed Hash   SHA2: "));
    const std::string tail = "Digital signature successfully verified in file stby-bootflash:images/p.pkg\n";
    ASSERT_GE(r.output.size(), tail.size());
    EXPECT_EQ(tail, r.output.substr(r.output.size() - tail.size()));
}

TEST_F(FileVerification, AFileOfTwoGibibytesIsRefused) {
    // Sparse: only the header is ever written or read.
    const std::string path = device.at("bootflash/huge.pkg");
    device.write("bootflash/huge.pkg", image(512, {{12, 300, Bytes(300, 0xAB)}}, 512));
    ASSERT_EQ(0, ::truncate(path.c_str(), 2147483647));
    EXPECT_EQ(13u, verify("bootflash:huge.pkg").status);
    EXPECT_EQ("13", device.text(kResultFile));
    ASSERT_EQ(0, ::truncate(path.c_str(), 2147483646));
    EXPECT_NE(13u, verify("bootflash:huge.pkg").status) << "one byte less is verified";
}

TEST_F(FileVerification, TheResultFileIsRewrittenButNeverThroughALink) {
    device.write("bootflash/p.pkg", signed_bytes);
    device.write(kResultFile, "123456789");
    EXPECT_EQ(0u, verify("bootflash:p.pkg").status);
    EXPECT_EQ("0", device.text(kResultFile)) << "created or truncated, no line end";

    struct Case {
        const char *what;
        std::function<void(const std::string &result)> make;
    };
    const Case cases[] = {
        {"symbolic link to a file", [&](const std::string &r) { std::filesystem::create_symlink(device.at("victim"), r); }},
        {"dangling symbolic link", [&](const std::string &r) { std::filesystem::create_symlink(device.at("nowhere"), r); }},
        {"directory", [](const std::string &r) { cstest::make_dirs(r); }},
        {"named pipe without a reader", [](const std::string &r) { ASSERT_EQ(0, ::mkfifo(r.c_str(), 0600)); }},
        // Truncating another name of a file would empty the file it names.
        {"hard link to a file", [&](const std::string &r) { std::filesystem::create_hard_link(device.at("victim"), r); }},
    };
    const std::string result = device.at(kResultFile);
    for (const Case &c : cases) {
        std::filesystem::remove_all(result);
        device.write("victim", "keep");
        c.make(result);
        const auto type_before = std::filesystem::symlink_status(result).type();
        EXPECT_EQ(0u, verify("bootflash:p.pkg").status) << c.what;
        EXPECT_EQ(type_before, std::filesystem::symlink_status(result).type()) << c.what;
        EXPECT_EQ("keep", device.text("victim")) << c.what;
        EXPECT_FALSE(std::filesystem::exists(device.at("nowhere"))) << c.what;
    }
}

// A package that changes while it is verified. It is hashed as it is read: a file cut short
// ends the reads (a mapping would fault), and a file that grew no longer ends where it did. A
// file that held a forged envelope (another signer, the genuine signature) when its envelope
// was read, and the genuine one when it was hashed, would verify with the forged signer in
// every report: the envelope read back while hashing is no longer the one that was parsed.
// Each is a failure that reaches the result file.
TEST_F(FileVerification, AFileThatChangesWhileItIsVerifiedFails) {
    const std::string payload = device.file("build/payload.bin");
    Bytes payload_bytes(300000);
    for (std::size_t i = 0; i < payload_bytes.size(); ++i) payload_bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    cstest::write_file(payload, payload_bytes);
    const std::string signed_path = device.file("build/big.pkg");
    cmdtest::signed_package(signed_path, {"--payload", payload});
    const Bytes package = cstest::read_file(signed_path);
    code_sign_envelope_ env{};
    int32_t env_offset = 0;
    int32_t env_size = 0;
    ASSERT_EQ(cs::status::kOk, code_sign_get_image_envelope(signed_path.c_str(), &env, &env_offset, &env_size, 0));
    const std::string signer = env.signer_name;
    cs_cleanup_signature_envelope(&env);
    const auto signer_at = static_cast<std::size_t>(
        std::search(package.begin(), package.end(), signer.begin(), signer.end()) - package.begin());
    ASSERT_LT(signer_at, package.size());
    const Bytes forged = changed(package, signer_at);

    const std::string file = device.at("bootflash/p.pkg");
    const struct {
        const char *what;
        const Bytes &before;
        int nth_read; // the change follows this read of the file: 1 the header, 2 the envelope copy
        std::function<void()> change;
        cs_status status;
    } cases[] = {
        {"unchanged", package, 3, [] {}, cs::status::kOk},
        {"cut short", package, 3, [&] { ASSERT_EQ(0, ::truncate(file.c_str(), 150000)); }, cs::status::kFileReadFailure},
        {"grown", package, 3, [&] { ASSERT_EQ(0, ::truncate(file.c_str(), static_cast<off_t>(package.size() + 10))); }, cs::status::kFileReadFailure},
        {"forged envelope swapped for the genuine one", forged, 2, [&] { device.write("bootflash/p.pkg", package); }, cs::status::kFileReadFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        device.write("bootflash/p.pkg", c.before);
        Outcome r{};
        {
            const cstest::ChangeDuringReads during(c.change, c.nth_read);
            r = verify("bootflash:p.pkg");
            EXPECT_TRUE(during.changed());
        }
        EXPECT_EQ(c.status, r.status) << r.output;
        EXPECT_EQ(std::to_string(c.status), device.text(kResultFile));
    }
    // The forged file as it stands fails as any changed file does.
    device.write("bootflash/p.pkg", forged);
    EXPECT_EQ(19u, verify("bootflash:p.pkg").status);
}

// The findings are those of the verification itself: where its envelope lies, the envelope it
// parsed and the digest it computed, as far as it got.
TEST_F(FileVerification, FindingsAreWhatTheVerificationSaw) {
    // Where the envelope lies: the value of header TLV 12 (TLVs from offset 144, each padded to
    // a multiple of 4).
    const auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | signed_bytes.at(at + i);
        return v;
    };
    std::size_t at = 144;
    while (be32(at) != 12) at = (at + 8 + be32(at + 4) + 3) & ~std::size_t{3};
    const auto env_offset = static_cast<int32_t>(at + 8);
    const auto env_size = static_cast<int32_t>(be32(at + 4));
    code_sign_envelope_ env{};
    ASSERT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(signed_bytes.data() + env_offset, env_size, &env));
    const std::string signer = env.signer_name;
    cs_cleanup_signature_envelope(&env);
    std::uint8_t digest[64] = {};
    {
        cstest::StdoutCapture quiet;
        ASSERT_EQ(cs::status::kOk, cs_verify_digital_signature_buffer_returning_hash(
                          signed_bytes.data(), static_cast<int32_t>(signed_bytes.size()), env_offset, env_size, 0,
                          CS_OP_ZERO_HEADER, digest, 64));
    }
    Bytes bad_signature = signed_bytes;
    bad_signature.back() ^= 1;
    const struct {
        const char *what;
        Bytes file;
        cs_status status;
        int32_t envelope_offset; // -1: none located
        bool parsed, hashed;
    } cases[] = {
        {"verified", signed_bytes, cs::status::kOk, env_offset, true, true},
        {"signature mismatch", bad_signature, cs::status::kVerificationFailure, env_offset, true, true},
        {"envelope that does not parse", image(512, {{12, 300, Bytes(300, 0xAB)}}, 512), cs::status::kEnvVersionNotFound, 152, false, false},
        {"no envelope", image(144, {}, 512), cs::status::kSignatureNotPresent, -1, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        device.write("bootflash/p.pkg", c.file);
        cs_package_findings findings{};
        findings.digest_computed = 7; // reset by the call
        cs_status status = 0;
        {
            cstest::StdoutCapture quiet;
            status = cs_verify_package_with_findings("bootflash:p.pkg", 0, &findings);
        }
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(std::to_string(c.status), device.text(kResultFile));
        EXPECT_EQ(c.envelope_offset, findings.envelope_offset);
        EXPECT_EQ(c.parsed, findings.envelope_parsed != 0);
        EXPECT_EQ(c.hashed, findings.digest_computed != 0);
        if (c.parsed) {
            EXPECT_EQ(signer, findings.envelope.signer_name);
        }
        if (c.hashed && c.status == cs::status::kOk) {
            EXPECT_EQ(0, std::memcmp(digest, findings.digest, sizeof digest));
        }
        cs_cleanup_package_findings(&findings);
        EXPECT_EQ(nullptr, findings.envelope.signer_name);
    }
    EXPECT_EQ(cs::status::kBadCallerArgument, cs_verify_package_with_findings("bootflash:p.pkg", 0, nullptr));
    cs_cleanup_package_findings(nullptr);
}

// A FIFO in place of a package is never opened in a way that waits for a writer: verify and
// show file return (a file that is not regular is an invalid image), and so does the file
// entry point (a file that is not regular is an invalid argument).
TEST_F(FileVerification, NamedPipesAreNeverWaitedOn) {
    const std::string fifo = device.at("bootflash/pipe.pkg");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    Outcome r{};
    EXPECT_TRUE(cstest::returns_without_waiting_on(fifo, [&] { r = verify("bootflash:pipe.pkg"); }));
    EXPECT_EQ(cs::status::kUnusableImageFile, r.status);
    EXPECT_EQ("8", device.text(kResultFile));
    EXPECT_TRUE(cstest::returns_without_waiting_on(fifo, [] {
        cstest::StdoutCapture quiet;
        code_sign_show_software_authenticity_url_command("bootflash:pipe.pkg");
    }));
    cs_status entry = 0;
    EXPECT_TRUE(cstest::returns_without_waiting_on(
        fifo, [&] { entry = cs_verify_digital_signature_file(fifo.c_str(), 0, 0, 0, 0, 0); }));
    EXPECT_EQ(cs::status::kBadCallerArgument, entry);
}

TEST_F(FileVerification, NoMemoryForTheConvertedPath) {
    device.write("bootflash/p.pkg", signed_bytes);
    cs::test::fail_allocation(1);
    const Outcome r = verify("bootflash:p.pkg");
    cs::test::fail_allocation(0);
    EXPECT_EQ(cs::status::kFileOpenFailure, r.status);
    EXPECT_EQ("Failed to allocate memory\n%Error verifying bootflash:p.pkg: Failure in opening the file\n", r.output);
}

} // namespace

namespace {

// Counts the library's reads of files while it lives.
class ReadCounter {
public:
    using Read = ssize_t (*)(int, void *, std::size_t);
    ReadCounter() {
        count() = 0;
        forward() = override_.saved().read;
        override_.table().read = &counted;
    }
    [[nodiscard]] static unsigned &count() {
        static unsigned n = 0;
        return n;
    }

private:
    static Read &forward() {
        static Read f = nullptr;
        return f;
    }
    static ssize_t counted(int fd, void *buffer, std::size_t size) {
        ++count();
        return forward()(fd, buffer, size);
    }
    cs::test::SyscallOverride override_;
};

// The image locator (show file, dump-envelope) and file verification walk the header with the
// one walker: the same header is well formed for both or for neither, and the walk reads the
// header once, in 64 KiB pieces, whatever its TLVs hold.
TEST_F(FileVerification, TheLocatorAndTheVerificationTakeTheSameHeaders) {
    const std::string file = device.at("bootflash/p.pkg");
    const Bytes envelope(300, 0xAB); // no envelope: a header that is well formed fails in its parse
    constexpr cs_status kUnparsed = cs::status::kEnvVersionNotFound;
    // 1 MiB of one-byte TLVs (12 bytes each) and no TLV 12: the most TLVs a header can hold.
    constexpr std::uint32_t kDense = 144 + 12 * 87370;
    Bytes dense = image(kDense, {}, kDense);
    for (std::size_t at = 144; at + 12 <= kDense; at += 12) {
        cmdtest::put_be32(dense, at, 1);
        cmdtest::put_be32(dense, at + 4, 1);
    }
    const struct {
        const char *what;
        std::function<void()> make;
        cs_status status;   // the same for both readers
        unsigned max_reads; // by the verification, whose reads include the hashing
    } cases[] = {
        {"TLV of 1 byte", [&] { device.write("bootflash/p.pkg", image(512, {{7, 1, {'x'}}, {12, 300, envelope}}, 1024)); }, kUnparsed, 3},
        {"empty TLV", [&] { device.write("bootflash/p.pkg", image(512, {{7, 0, {}}, {12, 300, envelope}}, 1024)); }, cs::status::kGeneralFailure, 1},
        {"TLV of 0x1FFFF bytes", [&] { device.write("bootflash/p.pkg", image(0x30000, {{7, 0x1FFFF, Bytes(0x1FFFF, 1)}, {12, 300, envelope}}, 0x30000)); }, kUnparsed, 5},
        {"TLV of 0x20000 bytes", [&] { device.write("bootflash/p.pkg", image(0x30000, {{7, 0x20000, Bytes(0x20000, 1)}, {12, 300, envelope}}, 0x30000)); }, cs::status::kGeneralFailure, 1},
        {"TLV as long as the header", [&] { device.write("bootflash/p.pkg", image(400, {{7, 400, Bytes(400, 1)}}, 1024)); }, cs::status::kSignatureNotPresent, 1},
        {"TLV longer than the header", [&] { device.write("bootflash/p.pkg", image(400, {{7, 401, Bytes(401, 1)}}, 1024)); }, cs::status::kGeneralFailure, 1},
        {"header as long as the file", [&] { device.write("bootflash/p.pkg", image(1024, {{12, 300, envelope}}, 1024)); }, kUnparsed, 3},
        {"header one byte longer than the file", [&] { device.write("bootflash/p.pkg", image(1025, {{12, 300, envelope}}, 1024)); }, cs::status::kMalformedImage, 1},
        {"1 MiB of one-byte TLVs", [&] { device.write("bootflash/p.pkg", dense); }, cs::status::kSignatureNotPresent, kDense / (64 * 1024) + 1},
        // A sparse file whose header is its own size and all zeros: refused at the first TLV,
        // after one read, instead of walking 2^28 empty TLVs.
        {"sparse 1 GiB of zero TLVs",
         [&] {
             Bytes head(68, 0);
             cmdtest::put_be32(head, 64, 1u << 30);
             device.write("bootflash/p.pkg", head);
             ASSERT_EQ(0, ::truncate(file.c_str(), off_t{1} << 30));
         },
         cs::status::kGeneralFailure, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        c.make();
        Outcome verified{};
        unsigned reads = 0;
        {
            const ReadCounter counter;
            verified = verify("bootflash:p.pkg");
            reads = ReadCounter::count();
        }
        EXPECT_EQ(c.status, verified.status) << verified.output;
        EXPECT_LE(reads, c.max_reads);
        code_sign_envelope_ env{};
        cs_status located = 0;
        {
            const ReadCounter counter;
            cstest::StdoutCapture quiet;
            located = code_sign_get_image_envelope(file.c_str(), &env, nullptr, nullptr, 0);
            EXPECT_LE(ReadCounter::count(), std::max(c.max_reads, 2u));
        }
        cs_cleanup_signature_envelope(&env);
        EXPECT_EQ(c.status, located);
    }
    std::filesystem::remove(file);
}

// The locator reads the file as the verification does: a file cut short between the header and
// the envelope is an invalid image, not a fault.
TEST_F(FileVerification, TheLocatorTakesAFileCutShortWhileItIsRead) {
    const std::string file = device.at("bootflash/p.pkg");
    device.write("bootflash/p.pkg", signed_bytes);
    code_sign_envelope_ env{};
    cs_status status = 0;
    {
        const cstest::ChangeDuringReads during([&] { ASSERT_EQ(0, ::truncate(file.c_str(), 160)); }, 1);
        status = code_sign_get_image_envelope(file.c_str(), &env, nullptr, nullptr, 0);
        EXPECT_TRUE(during.changed());
    }
    cs_cleanup_signature_envelope(&env);
    EXPECT_EQ(cs::status::kMalformedImage, status);
    device.write("bootflash/p.pkg", signed_bytes);
    EXPECT_EQ(cs::status::kOk, code_sign_get_image_envelope(file.c_str(), &env, nullptr, nullptr, 0)) << "once whole";
    cs_cleanup_signature_envelope(&env);
}

} // namespace

namespace {

// Runs f in a child process whose files may not grow past limit bytes (a write past it fails,
// as it does for a process that ignores SIGXFSZ); true when the child ended normally.
bool run_with_file_size_limit(rlim_t limit, const std::function<void()> &f) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        f();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The result file holds the whole status or nothing: never a part of its number, which would
// be another status.
TEST_F(FileVerification, AResultFileThatCannotTakeTheStatusWholeIsLeftEmpty) {
    device.write("bootflash/p.pkg", changed(signed_bytes, 56)); // status 19
    for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{2}}) {
        SCOPED_TRACE(limit);
        device.write(kResultFile, std::string("4"));
        ASSERT_TRUE(run_with_file_size_limit(limit, [&] {
            cstest::StdoutCapture quiet;
            static_cast<void>(cs_show_commands("4", "bootflash:p.pkg", 0));
        }));
        EXPECT_EQ(limit >= 2 ? "19" : "", device.text(kResultFile));
    }
}

// The boot-up record file holds whole records only: a record the file cannot take whole (its
// file system full, the size limit of the process) is cut off again.
TEST_F(FileVerification, ABootupRecordThatCannotBeWrittenWholeIsCutOff) {
    const std::string earlier = "\nPACKAGE earlier.pkg\n--------------------\n\n";
    code_sign_envelope_ env{};
    for (const rlim_t extra : {rlim_t{0}, rlim_t{1}, rlim_t{100}, rlim_t{4096}}) {
        SCOPED_TRACE(extra);
        device.write("tmp/csinfo", earlier);
        ASSERT_TRUE(run_with_file_size_limit(earlier.size() + extra, [&] {
            cs_save_bootup_verification_info("/flash/images/base.pkg", &env);
        }));
        const std::string text = device.text("tmp/csinfo");
        if (extra < 4096) {
            EXPECT_EQ(earlier, text);
        } else {
            EXPECT_EQ(0u, text.find(earlier + "\nPACKAGE base.pkg\n"));
            EXPECT_TRUE(text.ends_with("\n\n"));
        }
    }
}

} // namespace
