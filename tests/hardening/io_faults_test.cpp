// SPDX-License-Identifier: Apache-2.0
// I/O and platform faults: every documented outcome of a failing open, stat, read, seek, map or
// write, reached through the library's system call table or the host platform's key storage
// controls. Each case names the operation, the call that fails and the documented outcome; no
// case may leave a descriptor or a key storage handle open.
#include <codesign/codesign.h>
#include <codesign/host.h>

#include "common/alloc.hpp"
#include "hardening/fixtures.hpp"
#include "hardening/syscall_faults.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

using hard::Bytes;
using hard::Call;
using hard::Device;
using hard::Effect;
using hard::Fault;

std::string status(cs_status s) { return "status " + std::to_string(s); }

template <typename F> std::string printed(F &&f) {
    cstest::StdoutCapture capture;
    f();
    return capture.take();
}

// The first line of text that holds anything but blanks.
std::string first_line(const std::string &text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.find_first_not_of(' ') != std::string::npos) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// A descriptor the caller owns for one operation.
struct OpenFile {
    explicit OpenFile(const std::string &path) : fd(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

// ---- Operations, each reporting its outcome as text ----

std::string wrapper_open(Device &d) {
    const int fd = cs_open(d.image_path().c_str(), O_RDONLY, 0);
    const int error = errno;
    if (fd >= 0) cs_close(fd);
    return fd < 0 ? "negative, errno " + std::to_string(error) : "descriptor";
}

std::string wrapper_read(Device &d) {
    const OpenFile f(d.image_path());
    uint8_t buffer[100];
    return std::to_string(cs_read(f.fd, buffer, sizeof buffer));
}

std::string wrapper_size(Device &d) {
    const OpenFile f(d.image_path());
    return std::to_string(cs_fd_get_size(f.fd));
}

std::string wrapper_seek(Device &d) {
    const OpenFile f(d.image_path());
    return std::to_string(cs_lseek(f.fd, 100, SEEK_SET));
}

std::string read_file_data(Device &d) {
    const OpenFile f(d.image_path());
    uint8_t buffer[50];
    return status(code_sign_read_file_data(f.fd, 100, buffer, sizeof buffer));
}

std::string number_of_sections(Device &d) {
    const OpenFile f(d.elf_path());
    uint8_t header[CS_ELF_HEADER_BUFFER_SIZE];
    uint32_t count = 0;
    return status(code_sign_get_number_of_sections(f.fd, &count, header));
}

std::string elf_locator(Device &d) {
    const OpenFile f(d.elf_path());
    code_sign_envelope_ env{};
    int32_t offset = -1, length = -1;
    const cs_status s = code_sign_get_elf_envelope(f.fd, &env, &offset, &length, 0);
    cs_cleanup_signature_envelope(&env);
    if (s == cs::status::kOk && (offset != hard::signed_elf().env_offset || length != hard::signed_elf().env_size)) {
        return "wrong envelope position";
    }
    return status(s);
}

std::string image_locator(Device &d) {
    code_sign_envelope_ env{};
    int32_t offset = -1, length = -1;
    const cs_status s = code_sign_get_image_envelope(d.package_path().c_str(), &env, &offset, &length, 0);
    cs_cleanup_signature_envelope(&env);
    return status(s);
}

// The file hashing driver over the signed image: its status, and whether the digest is the
// signed one.
std::string hash_file(Device &d) {
    const hard::Signed &image = hard::signed_image();
    const OpenFile f(d.image_path());
    uint8_t digest[64] = {};
    const cs_status s =
        code_sign_compute_sha512(f.fd, image.signature_offset, 0, image.skip_length, digest, nullptr, 0, 0);
    const bool signed_digest = std::equal(image.digest.begin(), image.digest.end(), digest);
    return status(s) + (s == cs::status::kOk && !signed_digest ? ", another digest" : "");
}

std::string verify_file(Device &d) {
    const hard::Signed &image = hard::signed_image();
    return status(cs_verify_digital_signature_file(d.image_path().c_str(), image.env_offset, image.env_size, 0, 0, 0));
}

// The package verification command: its status and what the result file says.
std::string file_verification(Device &d) {
    cs_status s = 0;
    printed([&] { s = cs_show_commands("show 4", Device::kPackageFile, 0); });
    return status(s) + ", result file " + d.verify_result();
}

// The package commands delete both files once the envelope has parsed.
std::string vman_command(Device &d) {
    d.write_vman_files();
    cs_status s = 0;
    printed([&] {
        s = cs_show_vman_commands("4", "app.pkg", d.vman_package_path().c_str(), d.vman_envelope_path().c_str(), 0);
    });
    return status(s) + (d.vman_files_exist() ? ", files kept" : ", files deleted");
}

std::string vman_verification(Device &d) {
    return status(
        verify_vman_package_internal(d.vman_package_path().c_str(), d.vman_envelope_path().c_str(), 0, 0));
}

// The boot-up record writer: how much it appended, and the error it reported.
std::string bootup_writer(Device &d) {
    code_sign_envelope_ env{};
    const Bytes e = hard::signed_image().envelope();
    EXPECT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(e.data(), static_cast<int32_t>(e.size()), &env));
    const std::string before = d.bootup_record();
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    const std::string out = printed([&] { cs_save_bootup_verification_info("/flash/images/base.pkg", &env); });
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    cs_cleanup_signature_envelope(&env);
    const std::string after = d.bootup_record();
    const std::string appended = after.substr(before.size());
    std::string result = appended.empty() ? "nothing appended"
                         : appended.starts_with("\nPACKAGE base.pkg\n") &&
                                 appended.ends_with("Verifier Version      : 17.3.1\n\n")
                             ? "record appended"
                             : appended.starts_with("\nPACKAGE base.pkg\n") ? "record cut short"
                                                                      : "something else appended";
    if (!out.empty()) result += "; " + first_line(out);
    return result;
}

std::string package_name(Device &) {
    char *name = cs_get_base_pkg_name();
    const std::string result = name == nullptr ? "null" : name;
    std::free(name);
    return result;
}

std::string secureboot_hashes(Device &) {
    uint8_t ml[32], boot[64], pkg[64];
    uint32_t ml_len = 0, boot_len = 0, pkg_len = 0;
    int result = 0;
    const std::string out =
        printed([&] { result = code_sign_secureboot_get_hashes(ml, &ml_len, boot, &boot_len, pkg, &pkg_len); });
    return std::to_string(result) + (out.empty() ? "" : " " + first_line(out));
}

std::string board_subtype(Device &) {
    char buffer[32] = "untouched";
    const int result = platform_get_board_subtype_str(buffer, sizeof buffer);
    return std::to_string(result) + " '" + buffer + "'";
}

std::string ldwm_board(Device &) { return std::to_string(code_sign_is_ldwm_board()); }

// The running-software report prints the boot-up records first, when the file can be read.
std::string running_report(Device &) {
    const std::string out = printed([] { code_sign_show_software_authenticity_command(-1, -1); });
    const bool records = out.find("PACKAGE base.pkg") != std::string::npos;
    const bool blocks = out.find("SYSTEM IMAGE") != std::string::npos;
    return std::string(records ? "records" : "no records") + (blocks ? ", blocks" : ", no blocks");
}

struct SyscallCase {
    std::string name;
    Fault fault;
    std::function<std::string(Device &)> run;
    std::string expected;
};

void PrintTo(const SyscallCase &c, std::ostream *os) { *os << c.name; }

constexpr int kErrno = EIO;

std::vector<SyscallCase> syscall_cases() {
    const std::string eio = std::to_string(kErrno);
    // One row per injected fault: the rows are data and alike by design.
    return {
        // The wrappers hand the system call's result back as it came.
        {"WrapperOpenFails", {Call::open}, wrapper_open, "negative, errno " + eio},
        {"WrapperReadFails", {Call::read}, wrapper_read, "-1"},
        {"WrapperReadShort", {Call::read, Effect::short_}, wrapper_read, "99"},
        {"WrapperReadAtEnd", {Call::read, Effect::eof}, wrapper_read, "0"},
        {"WrapperStatFails", {Call::fstat}, wrapper_size, "-1"},
        {"WrapperSeekFails", {Call::lseek}, wrapper_seek, "-1"},
        // Reading a stretch of a file.
        {"FileDataSeekFails", {Call::lseek}, read_file_data, "status 16"},
        {"FileDataReadFails", {Call::read}, read_file_data, "status 16"},
        {"FileDataReadShort", {Call::read, Effect::short_}, read_file_data, "status 16"},
        {"FileDataReadAtEnd", {Call::read, Effect::eof}, read_file_data, "status 16"},
        {"ElfHeaderReadShort", {Call::read, Effect::short_}, number_of_sections, "status 16"},
        // The ELF locator: size query, header, section table (seek 1, read 2), the note header
        // of the one note section (seek 2, read 3), its name (seek 3, read 4), the envelope
        // (read 5, from the current position).
        {"ElfSizeQueryFails", {Call::fstat}, elf_locator, "status 9"},
        {"ElfHeaderShort", {Call::read, Effect::short_, 1}, elf_locator, "status 9"},
        {"ElfSectionTableSeekFails", {Call::lseek, Effect::fail, 1}, elf_locator, "status 16"},
        {"ElfSectionTableShort", {Call::read, Effect::short_, 2}, elf_locator, "status 16"},
        {"ElfNoteHeaderSeekFails", {Call::lseek, Effect::fail, 2}, elf_locator, "status 4"},
        {"ElfNoteHeaderReadFails", {Call::read, Effect::fail, 3}, elf_locator, "status 4"},
        {"ElfNoteNameSeekFails", {Call::lseek, Effect::fail, 3}, elf_locator, "status 16"},
        {"ElfNoteNameShort", {Call::read, Effect::short_, 4}, elf_locator, "status 16"},
        {"ElfEnvelopeShort", {Call::read, Effect::short_, 5}, elf_locator, "status 16"},
        {"ElfEnvelopeAtEnd", {Call::read, Effect::eof, 5}, elf_locator, "status 16"},
        // The image locator.
        {"ImageOpenFails", {Call::open}, image_locator, "status 15"},
        {"ImageStatFails", {Call::fstat}, image_locator, "status 16"},
        // It reads the header in one piece (read 1), then the envelope (read 2), as file
        // verification does; nothing is mapped.
        {"ImageHeaderReadFails", {Call::read}, image_locator, "status 9"},
        {"ImageHeaderSeekFails", {Call::lseek}, image_locator, "status 9"},
        {"ImageEnvelopeReadFails", {Call::read, Effect::fail, 2}, image_locator, "status 9"},
        {"ImageEnvelopeReadAtEnd", {Call::read, Effect::eof, 2}, image_locator, "status 9"},
        // The file hashing driver: size query, seek to the start, the reads up to the signature
        // field (read 1), of the field (read 2) and after it (read 3). A short read of the field
        // is not an error: the bytes after it are then hashed from the wrong place.
        {"HashFileSizeQueryFails", {Call::fstat}, hash_file, "status 16"},
        {"HashFileSeekFails", {Call::lseek}, hash_file, "status 16"},
        {"HashFileReadFails", {Call::read, Effect::fail, 1}, hash_file, "status 16"},
        {"HashFileReadAtEnd", {Call::read, Effect::eof, 1}, hash_file, "status 16"},
        {"HashFileSignatureReadFails", {Call::read, Effect::fail, 2}, hash_file, "status 16"},
        {"HashFileSignatureReadShort", {Call::read, Effect::short_, 2}, hash_file, "status 0, another digest"},
        {"HashFileLastReadFails", {Call::read, Effect::fail, 3}, hash_file, "status 16"},
        {"HashFileLastReadAtEnd", {Call::read, Effect::eof, 3}, hash_file, "status 16"},
        // The file entry point: open, size query, the envelope (seek 1, read 1), then the
        // hashing driver (seek 2, reads 2 to 4). A failed close changes nothing.
        {"VerifyFileOpenFails", {Call::open}, verify_file, "status 13"},
        {"VerifyFileSizeQueryFails", {Call::fstat}, verify_file, "status 3"},
        {"VerifyFileEnvelopeSeekFails", {Call::lseek, Effect::fail, 1}, verify_file, "status 16"},
        {"VerifyFileEnvelopeReadShort", {Call::read, Effect::short_, 1}, verify_file, "status 16"},
        {"VerifyFileEnvelopeReadFails", {Call::read, Effect::fail, 1}, verify_file, "status 16"},
        {"VerifyFileHashSeekFails", {Call::lseek, Effect::fail, 2}, verify_file, "status 16"},
        {"VerifyFileHashReadFails", {Call::read, Effect::fail, 2}, verify_file, "status 16"},
        {"VerifyFileHashReadAtEnd", {Call::read, Effect::eof, 2}, verify_file, "status 16"},
        {"VerifyFileSignatureReadFails", {Call::read, Effect::fail, 3}, verify_file, "status 16"},
        {"VerifyFileLastReadFails", {Call::read, Effect::fail, 4}, verify_file, "status 16"},
        {"VerifyFileCloseFails", {Call::close}, verify_file, "status 0"},
        // The package verification command: open, query, map; the result file is written
        // whatever happens, and a failure to write it goes unreported.
        {"FileVerificationOpenFails", {Call::open, Effect::fail, 1, "app.pkg"}, file_verification,
         "status 15, result file 15"},
        {"FileVerificationStatFails", {Call::fstat}, file_verification, "status 16, result file 16"},
        // The header is read in pieces of 64 KiB (one here; a failed read is a header cut
        // short), then the envelope, then the file as it is hashed.
        {"FileVerificationHeaderReadFails", {Call::read}, file_verification, "status 9, result file 9"},
        {"FileVerificationHeaderSeekFails", {Call::lseek}, file_verification, "status 9, result file 9"},
        {"FileVerificationEnvelopeReadFails", {Call::read, Effect::fail, 2}, file_verification,
         "status 16, result file 16"},
        {"FileVerificationHashReadEndsEarly", {Call::read, Effect::eof, 3}, file_verification,
         "status 16, result file 16"},
        {"ResultFileOpenFails", {Call::open, Effect::fail, 1, "cs_verify_rc"}, file_verification,
         "status 0, result file missing"},
        {"ResultFileWriteFails", {Call::write}, file_verification, "status 0, result file empty"},
        // The package commands read the envelope file first (open, query, reads); the files stay
        // when it cannot be read. A read that comes up short is followed by one for the rest.
        {"VmanEnvelopeOpenFails", {Call::open, Effect::fail, 1, "app.env"}, vman_command, "status 15, files kept"},
        {"VmanEnvelopeStatFails", {Call::fstat}, vman_command, "status 8, files kept"},
        {"VmanEnvelopeReadFails", {Call::read}, vman_command, "status 16, files kept"},
        {"VmanEnvelopeReadAtEnd", {Call::read, Effect::eof}, vman_command, "status 16, files kept"},
        {"VmanEnvelopeReadShort", {Call::read, Effect::short_}, vman_command, "status 0, files deleted"},
        // The verification the verify command runs reports its failure; the command's result
        // stays the parse status and the files go.
        {"VmanCommandPackageOpenFails", {Call::open, Effect::fail, 1, "app.pkg"}, vman_command,
         "status 0, files deleted"},
        // Package verification: both opens, both queries, then the package's and the
        // envelope's reads.
        {"VmanPackageOpenFails", {Call::open, Effect::fail, 1, "app.pkg"}, vman_verification, "status 15"},
        {"VmanEnvelopeFileOpenFails", {Call::open, Effect::fail, 1, "app.env"}, vman_verification, "status 15"},
        {"VmanPackageStatFails", {Call::fstat, Effect::fail, 1}, vman_verification, "status 8"},
        {"VmanEnvelopeFileStatFails", {Call::fstat, Effect::fail, 2}, vman_verification, "status 8"},
        {"VmanPackageReadFails", {Call::read, Effect::fail, 1}, vman_verification, "status 16"},
        {"VmanPackageReadAtEnd", {Call::read, Effect::eof, 1}, vman_verification, "status 16"},
        {"VmanEnvelopeFileReadAtEnd", {Call::read, Effect::eof, 2}, vman_verification, "status 16"},
        {"VmanPackageReadShort", {Call::read, Effect::short_, 1}, vman_verification, "status 0"},
        // The boot-up record writer reports and writes nothing, or leaves what it wrote.
        {"BootupRecordOpenFails",
         {Call::open, Effect::fail, 1, "csinfo"},
         bootup_writer,
         "nothing appended; Error: failed to open file /tmp/csinfo, Error:Input/output error"},
        {"BootupRecordStatFails",
         {Call::fstat},
         bootup_writer,
         "nothing appended; Error: failed to open file /tmp/csinfo, Error:Input/output error"},
        {"BootupRecordWriteFails",
         {Call::write},
         bootup_writer,
         "nothing appended; Error: write failed for /tmp/csinfo, Error:Input/output error"},
        {"BootupRecordWriteShort", {Call::write, Effect::short_}, bootup_writer,
         "nothing appended; Error: write failed for /tmp/csinfo, Error:short write; the partial record was removed"},
        // The package information file.
        {"PackageInfoOpenFails", {Call::open, Effect::fail, 1, ".pkginfo"}, package_name, "null"},
        {"PackageInfoReadFails", {Call::read}, package_name, "null"},
        // The secure-boot hashes: each file missing or short.
        {"MlHashOpenFails",
         {Call::open, Effect::fail, 1, "mlhash"},
         secureboot_hashes,
         "0 ERROR: secureboot hash file doesn't exists"},
        {"MlHashShort", {Call::read, Effect::short_, 1}, secureboot_hashes,
         "0 ERROR:secureboot hash is less than 32 bytes"},
        {"BootloaderHashOpenFails",
         {Call::open, Effect::fail, 1, "bootloaderhash"},
         secureboot_hashes,
         "0 ERROR:bootloaderhash file doesn't exists"},
        {"BootloaderHashReadFails", {Call::read, Effect::fail, 2}, secureboot_hashes,
         "0 ERROR:bootloader hash is not correct"},
        {"PkgHashOpenFails",
         {Call::open, Effect::fail, 1, "pkghash"},
         secureboot_hashes,
         "0 ERROR:pkghash file doesn't exists"},
        {"PkgHashShort", {Call::read, Effect::short_, 3}, secureboot_hashes, "0 ERROR:OS image hash is not correct"},
        // The board subtype, and what the LDWM board check makes of a board it cannot read.
        {"BoardSubtypeOpenFails", {Call::open}, board_subtype, "-1 ''"},
        {"BoardSubtypeReadFails", {Call::read}, board_subtype, "-1 ''"},
        {"LdwmBoardSubtypeReadFails", {Call::read}, ldwm_board, "0"},
        // The running-software report without its boot-up record file.
        {"RunningReportRecordsOpenFails",
         {Call::open, Effect::fail, 1, "csinfo"},
         running_report,
         "no records, blocks"},
    };
}

class SyscallFault : public ::testing::TestWithParam<SyscallCase> {
protected:
    void SetUp() override {
        cs_host_reset_controls();
        cs::test::fail_allocation(0);
    }
    void TearDown() override { cs_host_reset_controls(); }
};

TEST_P(SyscallFault, GivesTheDocumentedOutcome) {
    const SyscallCase &c = GetParam();
    Device device;
    const int descriptors = hard::open_descriptors();
    std::string outcome;
    bool hit = false;
    {
        hard::SyscallFaults faults(c.fault);
        outcome = c.run(device);
        hit = faults.hit();
    }
    EXPECT_TRUE(hit) << hard::call_name(c.fault.call) << " call " << c.fault.nth << " was never made";
    EXPECT_EQ(c.expected, outcome);
    EXPECT_EQ(descriptors, hard::open_descriptors());
    EXPECT_EQ(0, cs_host_open_storage_handles());
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
}

INSTANTIATE_TEST_SUITE_P(Calls, SyscallFault, ::testing::ValuesIn(syscall_cases()),
                         [](const ::testing::TestParamInfo<SyscallCase> &info) { return info.param.name; });

TEST(SyscallFaultNormal, EveryOperationSucceedsWithoutFaults) {
    // The outcomes the faults change, on the same fixture without any fault.
    Device device;
    EXPECT_EQ("descriptor", wrapper_open(device));
    EXPECT_EQ("100", wrapper_read(device));
    EXPECT_EQ(std::to_string(hard::signed_image().bytes.size()), wrapper_size(device));
    EXPECT_EQ("status 0", read_file_data(device));
    EXPECT_EQ("status 0", elf_locator(device));
    EXPECT_EQ("status 0", image_locator(device));
    EXPECT_EQ("status 0", hash_file(device));
    EXPECT_EQ("status 0", verify_file(device));
    EXPECT_EQ("status 0, result file 0", file_verification(device));
    EXPECT_EQ("status 0, files deleted", vman_command(device));
    device.write_vman_files();
    EXPECT_EQ("status 0", vman_verification(device));
    EXPECT_EQ("record appended", bootup_writer(device));
    EXPECT_EQ(hard::kPackageName, package_name(device));
    EXPECT_EQ("1", secureboot_hashes(device));
    EXPECT_EQ("0 'MOROK\n'", board_subtype(device));
    EXPECT_EQ("1", ldwm_board(device));
    EXPECT_EQ("records, blocks", running_report(device));
}

// ---- Key storage faults through the host platform's controls ----

struct StorageCase {
    std::string name;
    std::function<void()> control;
    std::function<std::string()> run;
    std::string expected;
};

void PrintTo(const StorageCase &c, std::ostream *os) { *os << c.name; }

// A getter's status; a failed fetch must hand out no buffer.
std::string fetch(uint32_t storage_type) {
    uint8_t *buffer = reinterpret_cast<uint8_t *>(1);
    uint32_t size = 0;
    const cs_status s = code_sign_get_platform_key_record_buffer(&buffer, &size, storage_type);
    if (s != cs::status::kOk && buffer != nullptr) return "buffer handed out on failure";
    std::free(buffer);
    return status(s);
}

std::string write_storage() {
    const Bytes &record = hard::backup_storage();
    return status(code_sign_write_platform_key_record_buffer(2, 0, record.data(), static_cast<uint32_t>(record.size())));
}

std::string rollover_fetch(int primary) {
    rsa_public_key *key = nullptr;
    const cs_status s = cs_get_rollover_public_key(&key, primary);
    std::free(key);
    return status(s);
}

// The first primary record checked against the rollover key of storage 1.
std::string checked_record() {
    Bytes storage = hard::primary_storage();
    uint8_t *cursor = storage.data();
    uint32_t offset = 0;
    code_sign_key_record rec{};
    const cs_status s =
        code_sign_parse_and_verify_key_record(&cursor, &rec, 1, &offset, static_cast<uint32_t>(storage.size()));
    code_sign_cleanup_key_record(&rec);
    return status(s);
}

std::string verify_signature(uint32_t operation_type = 0) {
    code_sign_envelope_ env{};
    const Bytes e = hard::signed_image().envelope();
    EXPECT_EQ(cs::status::kOk, cs_parse_and_verify_signature_envelope(e.data(), static_cast<int32_t>(e.size()), &env));
    const cs_status s = code_sign_verify_signature(&env, hard::signed_image().digest.data(), operation_type, 0);
    cs_cleanup_signature_envelope(&env);
    return status(s);
}

std::string verify_hash_signature() {
    return status(code_sign_verify_hash_signature(hard::hash_signature().c_str(), hard::signed_hash().data(), 0,
                                                  nullptr, 0));
}

std::vector<StorageCase> storage_cases() {
    const auto fail = [](uint32_t type, unsigned calls) { return [=] { cs_host_fail_storage(type, calls); }; };
    const auto size = [](uint32_t type, uint32_t n) { return [=] { cs_host_set_storage_size(type, n); }; };
    const auto count = [](uint32_t type, unsigned calls, int32_t n) {
        return [=] { cs_host_set_storage_count(type, calls, n); };
    };
    const int32_t primary_size = static_cast<int32_t>(hard::primary_storage().size());
    const int32_t backup_size = static_cast<int32_t>(hard::backup_storage().size());
    return {
        {"OpenFails", fail(0, CS_HOST_CALL_OPEN), [] { return fetch(0); }, "status 57"},
        {"StatFails", fail(0, CS_HOST_CALL_STAT), [] { return fetch(0); }, "status 61"},
        {"SizeZero", size(0, 0), [] { return fetch(0); }, "status 60"},
        {"SizeTooLarge", size(0, 0x80000000u), [] { return fetch(0); }, "status 60"},
        {"ReadFails", fail(0, CS_HOST_CALL_READ), [] { return fetch(0); }, "status 62"},
        {"ReadShort", count(0, CS_HOST_CALL_READ, primary_size - 1), [] { return fetch(0); }, "status 62"},
        {"ReadEmpty", count(0, CS_HOST_CALL_READ, 0), [] { return fetch(0); }, "status 62"},
        {"WriteOpenFails", fail(2, CS_HOST_CALL_OPEN), write_storage, "status 57"},
        {"WriteFails", fail(2, CS_HOST_CALL_WRITE), write_storage, "status 63"},
        {"WriteShort", count(2, CS_HOST_CALL_WRITE, backup_size - 1), write_storage, "status 63"},
        {"WriteReportsMore", count(2, CS_HOST_CALL_WRITE, backup_size + 1), write_storage, "status 63"},
        // Verification: a primary storage that cannot be read is passed over and the backup
        // storage (another production key) decides; when that cannot be read either, its status
        // is the result. The built-in primary keys need no platform storage.
        {"VerifyPrimaryUnreadable", fail(0, CS_HOST_CALL_OPEN), [] { return verify_signature(); }, "status 19"},
        {"VerifyBackupUnreadable", fail(2, CS_HOST_CALL_OPEN), [] { return verify_signature(); }, "status 0"},
        {"VerifyBothUnreadable",
         [=] {
             cs_host_fail_storage(0, CS_HOST_CALL_READ);
             cs_host_fail_storage(2, CS_HOST_CALL_STAT);
         },
         [] { return verify_signature(); },
         "status 61"},
        {"VerifyBackupReadShort",
         [=] {
             cs_host_fail_storage(0, CS_HOST_CALL_OPEN);
             cs_host_set_storage_count(2, CS_HOST_CALL_READ, backup_size - 1);
         },
         [] { return verify_signature(); },
         "status 62"},
        {"VerifyBackupSizeZero",
         [=] {
             cs_host_fail_storage(0, CS_HOST_CALL_OPEN);
             cs_host_set_storage_size(2, 0);
         },
         [] { return verify_signature(); },
         "status 60"},
        {"VerifyRolloverUnreadable", fail(1, CS_HOST_CALL_READ), [] { return verify_signature(); }, "status 37"},
        {"VerifyBuiltInKeys", fail(0, CS_HOST_CALL_OPEN), [] { return verify_signature(CS_OP_SOFTWARE_KEYS); },
         "status 0"},
        // Signed-hash verification never tries the backup storage when the primary one fails.
        {"HashSignaturePrimaryUnreadable", fail(0, CS_HOST_CALL_OPEN), verify_hash_signature, "status 57"},
        {"HashSignaturePrimaryShort", count(0, CS_HOST_CALL_READ, 1), verify_hash_signature, "status 62"},
        // The rollover key's storage: its fetch reports the getter's status, the key signature
        // check reports any of them as 37.
        {"RolloverStatFails", fail(1, CS_HOST_CALL_STAT), [] { return rollover_fetch(1); }, "status 61"},
        {"RolloverReadShort", count(1, CS_HOST_CALL_READ, 10), [] { return rollover_fetch(1); }, "status 62"},
        {"SecondaryRolloverOpenFails", fail(4, CS_HOST_CALL_OPEN), [] { return rollover_fetch(0); }, "status 57"},
        {"KeyCheckRolloverOpenFails", fail(1, CS_HOST_CALL_OPEN), checked_record, "status 37"},
        {"KeyCheckRolloverReadFails", fail(1, CS_HOST_CALL_READ), checked_record, "status 37"},
    };
}

class StorageFault : public ::testing::TestWithParam<StorageCase> {
protected:
    void SetUp() override { cs_host_reset_controls(); }
    void TearDown() override { cs_host_reset_controls(); }
};

TEST_P(StorageFault, GivesTheDocumentedStatusAndClosesTheStorage) {
    const StorageCase &c = GetParam();
    Device device;
    printed([&] { EXPECT_EQ("status 0", c.run()) << "without the fault"; });
    c.control();
    std::string outcome;
    printed([&] { outcome = c.run(); });
    EXPECT_EQ(c.expected, outcome);
    EXPECT_EQ(0, cs_host_open_storage_handles());
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
}

INSTANTIATE_TEST_SUITE_P(Controls, StorageFault, ::testing::ValuesIn(storage_cases()),
                         [](const ::testing::TestParamInfo<StorageCase> &info) { return info.param.name; });

} // namespace
