// Verification of a package file: the file is mapped, its image header walked for the envelope
// TLV (type 12), and the mapping verified in place with the first 56 bytes hashed as zeros. The
// status is reported to the operator and written to the result file for scripts.
#include "commands/file_verification.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/device_path.hpp"
#include "common/mapped_file.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "envelope/package_header.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace ph = cs::package_header;

constexpr std::uint32_t kMinHeaderLength = ph::kFirstTlvOffset + 1;
// Objects of this size or more cannot be described by the entry points' 32-bit sizes.
constexpr std::size_t kMaxObjectSize = 2147483647;

// Walks the header TLVs of the mapped file and verifies the envelope of TLV 12. The header and
// every TLV must lie inside the file: a file too short for the header length, a header length
// beyond the end of the file and a TLV that runs past it are an invalid image (9), the status
// the image locator gives the same file.
cs_status verify_mapped_package(cs::ByteView file, const char *path, std::uint32_t verbose) {
    std::uint32_t header_length = 0;
    if (!file.u32_at(ph::kHeaderLengthOffset, header_length)) {
        ph::report_truncated(path, ph::kHeaderLengthOffset);
        return cs::status::kMalformedImage;
    }
    if (header_length < kMinHeaderLength) {
        return cs::status::kSignatureNotPresent;
    }
    if (header_length > file.size()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: header length %u exceeds the file size %zu\n", path,
                       header_length, file.size());
        return cs::status::kMalformedImage;
    }
    ph::Tlv envelope;
    if (const cs_status status =
            ph::find_tlv(file, header_length, ph::kEnvelopeTlvType, path, ph::Reader::package_verification, envelope);
        status != cs::status::kOk) {
        return status;
    }
    if (file.size() >= kMaxObjectSize) {
        return cs::status::kFileNotVerifiable;
    }
    return cs_verify_digital_signature_buffer(file.data(), static_cast<std::int32_t>(file.size()),
                                              static_cast<std::int32_t>(envelope.value_offset),
                                              static_cast<std::int32_t>(envelope.value.size()), verbose,
                                              CS_OP_ZERO_HEADER);
}

// Opens, maps and verifies the file at path (null when the name did not convert).
cs_status verify_file_at(const char *path, std::uint32_t verbose) {
    const cs::UniqueFd fd(path != nullptr ? cs::sys::open(path, cs::regular_open_flags(cs::Access::read)) : -1);
    if (!fd.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s open failed", path != nullptr ? path : cs_null);
        return cs::status::kFileOpenFailure;
    }
    struct stat st {};
    if (cs::sys::fstat(fd.get(), &st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s fstat failed", path);
        return cs::status::kFileReadFailure;
    }
    if (S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is a directory", path);
        return cs::status::kUnusableImageFile;
    }
    if (!S_ISREG(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is not a regular file", path);
        return cs::status::kUnusableImageFile;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < ph::kMinimumFileSize) {
        // No header length to read (and an empty file cannot even be mapped).
        ph::report_truncated(path, ph::kHeaderLengthOffset);
        return cs::status::kMalformedImage;
    }
    const cs::MappedFile mapping(fd.get(), size);
    if (!mapping.ok()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s mmap failed", path);
        return cs::status::kNoMemory;
    }
    return verify_mapped_package(mapping.view(), path, verbose);
}

// Rewrites the result file with the status. It lies in a folder others may write, so a link is
// never followed or written through and only a regular file is rewritten; a failure is not
// reported.
void write_result_file(cs_status status) {
    const cs::DevicePath file(cs::paths::kVerifyResult);
    if (!file.ok()) return;
    const cs::UniqueFd fd(cs::open_regular(file.c_str(), cs::Access::rewrite));
    if (!fd.valid()) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(status));
    if (n > 0) {
        static_cast<void>(cs::sys::write(fd.get(), text, static_cast<std::size_t>(n)));
    }
}

} // namespace

namespace cs {

cs_status verify_package_file(const char *argument, std::uint32_t verbose) noexcept {
    if (verbose != 0) {
        cs_printf_trace("\nStarting image verification\n");
    }
    HeapPtr<char> path(convert_filename_from_quor_to_linux(argument));
    const cs_status result = verify_file_at(path.get(), verbose);
    if (result == cs::status::kOk) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Digital signature successfully verified for %s", path.get());
    }
    path.reset();
    cs_errmsg(result, argument, nullptr);
    write_result_file(result);
    return result;
}

} // namespace cs
