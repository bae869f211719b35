// SPDX-License-Identifier: Apache-2.0
// Verification of a file whose signature envelope lies at a known offset in it.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <sys/stat.h>

#include "common/regular_file.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/unique_fd.hpp"
#include "verify/entry_descriptor.hpp"

namespace {

// Anything but a regular file (a directory, a FIFO, a device) is not an object to verify.
bool is_regular(int fd) noexcept {
    struct stat st {};
    return cs::sys::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens the file at filename (closed before returning) and verifies it; findings may be null.
cs_status verify_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose, uint32_t kvo_md5,
                      uint32_t operation_type, cs_package_findings *findings) noexcept {
    // The messages name the entry point, whichever of its two forms was called.
    static constexpr const char *fn = "cs_verify_digital_signature_file";
    // The file is opened without following a link or waiting on a FIFO.
    const cs::UniqueFd file(cs_open(filename, static_cast<uint32_t>(cs::regular_open_flags(cs::Access::read)), 0));
    if (!file.valid()) {
        return cs::status::kFileNotVerifiable;
    }
    if (!is_regular(file.get())) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: %s is not a regular file\n", fn, filename);
        return cs::status::kBadCallerArgument;
    }
    const cs::verify::OpenFileVerification v{fn,      file.get(),     filename, filename, env_offset, env_size, verbose,
                                             kvo_md5, operation_type, false,    true};
    return cs::verify::verify_open_file(v, findings);
}

} // namespace

extern "C" {

// Reads the file at filename (opened here and closed before returning); with operation type
// CS_OP_BOOT_RECORD a success appends the boot-up verification record.
cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size, uint32_t verbose,
                                           uint32_t kvo_md5, uint32_t operation_type) {
    return verify_file(filename, env_offset, env_size, verbose, kvo_md5, operation_type, nullptr);
}

cs_status cs_verify_digital_signature_file_with_findings(const char *filename, int32_t env_offset, int32_t env_size,
                                                         uint32_t verbose, uint32_t kvo_md5, uint32_t operation_type,
                                                         cs_package_findings *findings) {
    if (findings == nullptr) {
        return cs::status::kBadCallerArgument;
    }
    cs::verify::reset_findings(*findings);
    return verify_file(filename, env_offset, env_size, verbose, kvo_md5, operation_type, findings);
}

} // extern "C"
