// SPDX-License-Identifier: Apache-2.0
// Verification of a package file: its image header is walked for the envelope TLV (type 12), and
// the file verified as it is read, with the first 56 bytes hashed as zeros. The status is
// reported to the operator and written to the result file for scripts.
#include "commands/file_verification.hpp"
#include "commands/input_file.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/verify.h>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/checked.hpp"
#include "common/device_path.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "envelope/package_header.hpp"
#include "verify/verify_object.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace ph = cs::package_header;

constexpr std::uint32_t kMinHeaderLength = ph::kFirstTlvOffset + 1;
// Objects of this size or more cannot be described by the entry points' 32-bit sizes.
constexpr std::size_t kMaxObjectSize = 2147483647;

// Walks the header TLVs of the open file and verifies the envelope of TLV 12. The header and
// every TLV must lie inside the file: a file too short for the header length, a header length
// beyond the end of the file and a TLV that runs past it are an invalid image (9), the status
// the image locator gives the same file. The file is hashed as it is read, never mapped: a file
// that shrinks while it is verified ends in a failure status, not in a fault.
cs_status verify_package_at(ph::HeaderFile &file, int fd, const char *path, std::uint32_t verbose,
                            cs_package_findings *findings) {
    if (!file.ok()) {
        return cs::status::kNoMemory;
    }
    std::uint32_t header_length = 0;
    if (!file.u32_at(ph::kHeaderLengthOffset, header_length)) {
        ph::report_truncated(path, ph::kHeaderLengthOffset);
        return cs::status::kMalformedImage;
    }
    if (header_length < kMinHeaderLength) {
        return cs::status::kSignatureNotPresent;
    }
    ph::TlvPlace envelope;
    if (const cs_status status =
            ph::find_tlv(file, header_length, ph::kEnvelopeTlvType, path, ph::Reader::package_verification, envelope);
        status != cs::status::kOk) {
        return status;
    }
    if (file.size() >= kMaxObjectSize) {
        return cs::status::kFileNotVerifiable;
    }
    const auto offset = static_cast<std::int32_t>(envelope.value_offset);
    const auto size = static_cast<std::int32_t>(envelope.length);
    // The place is the one the header gives, also should the file have shrunk since.
    if (findings != nullptr) {
        findings->envelope_offset = offset;
        findings->envelope_size = size;
    }
    // A package's first 56 bytes are hashed as zero bytes; the command prints its own start line.
    const cs::verify::VerifyRequest request{.fn = __func__, .name = path, .env_offset = offset, .env_size = size,
                                            .verbose = verbose, .operation_type = CS_OP_ZERO_HEADER,
                                            .zero_header = true, .start_line = false};
    return cs::verify::verify_object(cs::verify::ObjectSource::open_file(fd), request, findings);
}

// Opens and verifies the file at path (null when the name did not convert).
cs_status verify_file_at(const char *path, std::uint32_t verbose, cs_package_findings *findings) {
    cs::UniqueFd fd;
    struct stat st {};
    if (const cs_status s = cs::open_input_file(path, cs::status::kFileReadFailure, fd, st); s != cs::status::kOk) {
        return s;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < ph::kMinimumFileSize) {
        ph::report_truncated(path, ph::kHeaderLengthOffset);
        return cs::status::kMalformedImage;
    }
    ph::HeaderFile header(fd.get(), size);
    return verify_package_at(header, fd.get(), path, verbose, findings);
}

// Rewrites the result file with the status. It lies in a folder others may write, so a link is
// never followed or written through and only a regular file is rewritten; a failure is not
// reported, and leaves the file empty rather than holding part of the number.
void write_result_file(cs_status status) {
    const cs::DevicePath file(cs::paths::kVerifyResult);
    if (!file.ok()) return;
    const cs::UniqueFd fd(cs::open_regular(file.c_str(), cs::Access::rewrite));
    if (!fd.valid()) return;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(status));
    // A number written in part would be another status: a file that cannot take it whole is
    // left empty.
    if (n > 0 && cs::sys::write(fd.get(), text, static_cast<std::size_t>(n)) != n) {
        static_cast<void>(::ftruncate(fd.get(), 0));
    }
}

} // namespace

namespace cs {

cs_status verify_package_file(const char *argument, std::uint32_t verbose, cs_package_findings *findings) noexcept {
    if (findings != nullptr) {
        cs::verify::reset_findings(*findings);
    }
    if (verbose != 0) {
        cs_printf_trace("\nStarting image verification\n");
    }
    HeapPtr<char> path(convert_filename_from_quor_to_linux(argument));
    const cs_status result = verify_file_at(path.get(), verbose, findings);
    if (result == cs::status::kOk) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Digital signature successfully verified for %s", path.get());
    }
    path.reset();
    cs_errmsg(result, argument, nullptr);
    write_result_file(result);
    return result;
}

} // namespace cs

extern "C" {

cs_status cs_verify_package_with_findings(const char *name, uint32_t verbose, cs_package_findings *findings) {
    if (findings == nullptr) {
        return cs::status::kBadCallerArgument;
    }
    return cs::verify_package_file(name, verbose, findings);
}

void cs_cleanup_package_findings(cs_package_findings *findings) {
    if (findings == nullptr) return;
    cs_cleanup_signature_envelope(&findings->envelope);
    findings->envelope_parsed = 0;
}

} // extern "C"
