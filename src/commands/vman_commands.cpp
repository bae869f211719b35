// SPDX-License-Identifier: Apache-2.0
// Packages of the virtualization manager: a package file and a detached envelope file. The show
// command prints the envelope's signer; the verify command joins package and envelope into one
// buffer (envelope last) and verifies it like an image carrying its envelope at its end. Once the
// envelope has parsed, a command deletes both files, whatever its outcome.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/verify.h>

#include "commands/command_number.hpp"
#include "commands/input_file.hpp"
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/show_messages.hpp"
#include "envelope/scoped_envelope.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kShowSigner = 2;
constexpr int kVerifyPackage = 4;
constexpr std::size_t kMinEnvelopeFileSize = 256;
// Buffers handed to the entry points are described by 32-bit sizes.
constexpr std::size_t kMaxJoinedSize = 2147483647;
constexpr std::size_t kFailureTextSize = 192;

const char *text_or_null(const char *text) { return text != nullptr ? text : cs_null; }

using EnvelopeBuffers = cs::envelope::ScopedEnvelope;

// Reads the whole envelope file into a heap buffer of its size + 1 bytes (the file is closed
// on return). Returns 0 with the buffer and its size, or the failure status.
cs_status read_envelope_file(const char *envelope_path, const char *display_name, cs::HeapPtr<std::uint8_t> &bytes,
                             std::size_t &size) {
    cs::UniqueFd fd;
    struct stat st {};
    if (const cs_status s = cs::open_input_file(envelope_path, cs::status::kUnusableImageFile, fd, st);
        s != cs::status::kOk) {
        return s;
    }
    size = static_cast<std::size_t>(st.st_size);
    if (size >= kMaxJoinedSize) {
        // The parser takes a 32-bit length; no envelope file comes near this.
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is too large for an envelope", envelope_path);
        return cs::status::kUnusableImageFile;
    }
    bytes.reset(static_cast<std::uint8_t *>(cs::alloc(size + 1)));
    if (!bytes) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s malloc failed", envelope_path);
        return cs::status::kNoMemoryForVerification;
    }
    if (!cs::read_fully(fd.get(), bytes.get(), size)) {
        bytes.reset();
        cs_debug_print(CS_DEBUG_ERRORS, "File %s read failed", text_or_null(display_name));
        return cs::status::kFileReadFailure;
    }
    return cs::status::kOk;
}

// Reads the envelope file and parses it into envelope (not validated: a missing field, 54, is
// accepted). Returns the parse status or the failure of reading the file.
cs_status read_and_parse_envelope(const char *envelope_path, const char *display_name, EnvelopeBuffers &envelope,
                                  const char *reporter) {
    cs::HeapPtr<std::uint8_t> bytes;
    std::size_t size = 0;
    const cs_status read = read_envelope_file(envelope_path, display_name, bytes, size);
    if (read != cs::status::kOk) {
        return read;
    }
    const cs_status status =
        cs_parse_signature_envelope(bytes.get(), static_cast<std::int32_t>(size), &envelope.record);
    if (status != cs::status::kOk && status != cs::status::kEnvMissingFields) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the Signature Envelope.", reporter);
    }
    return status;
}

// Reports a failed package verification under the package path and returns its status.
cs_status report_failure(cs_status status, const char *package_path) {
    char text[kFailureTextSize];
    std::snprintf(text, sizeof text, "Digital signature verification failed for %s. error=%s", package_path,
                  code_sign_decode_error_string(status));
    cs_errmsg(status, package_path, text);
    return status;
}

// Only a regular file is deleted: a directory, a link or a device given in its place stays.
void remove_file(const char *path) { static_cast<void>(cs::remove_regular(path)); }

} // namespace

extern "C" {

cs_status cs_show_vman_commands(const char *command, const char *display_name, const char *package_path,
                                const char *envelope_path, uint32_t verbose) {
    cs_status result = 0;
    {
        EnvelopeBuffers envelope;
        result = read_and_parse_envelope(envelope_path, display_name, envelope, __func__);
        if (result != cs::status::kOk && result != cs::status::kEnvMissingFields) {
            return result; // neither file is deleted
        }
        switch (cs::command_number(command)) {
        case kVerifyPackage: {
            if (verbose != 0) {
                cs_printf_trace("\nStarting image verification\n");
            }
            // The outcome reaches the operator through the report; the result stays the parse status.
            const cs_status verified = verify_vman_package_internal(package_path, envelope_path, 0, verbose);
            cs_errmsg(verified, display_name, nullptr);
            break;
        }
        case kShowSigner: {
            if (cs_debug_envelope != 0) {
                cs_dump_envelope_content(&envelope.record);
            }
            cs_printf_trace("\n%s", cs::show::label(cs::show::kFileName));
            cs_printf_trace("%s\n", text_or_null(display_name));
            const int shown = code_sign_show_signer_info(&envelope.record);
            result = static_cast<cs_status>(shown);
            if (shown != 0) {
                cs_printf_trace("%%Error processing signature envelope information of %s: %s\n",
                                text_or_null(display_name), code_sign_decode_error_string(result));
            }
            break;
        }
        default: break;
        }
    }
    remove_file(package_path);
    remove_file(envelope_path);
    return result;
}

cs_status verify_vman_package_internal(const char *package_path, const char *envelope_path,
                                       uint32_t operation_type, uint32_t verbose) {
    cs::UniqueFd package(cs::open_read_only(package_path));
    if (!package.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s open failed", text_or_null(package_path));
        return cs::status::kFileOpenFailure;
    }
    cs::UniqueFd envelope(cs::open_read_only(envelope_path));
    if (!envelope.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s open failed", text_or_null(envelope_path));
        return cs::status::kFileOpenFailure;
    }
    struct stat package_st {};
    struct stat envelope_st {};
    if (cs::sys::fstat(package.get(), &package_st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s fstat failed", package_path);
        return cs::status::kUnusableImageFile;
    }
    if (cs::sys::fstat(envelope.get(), &envelope_st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s fstat failed", envelope_path);
        return cs::status::kUnusableImageFile;
    }
    if (S_ISDIR(package_st.st_mode) || S_ISDIR(envelope_st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s or %s is a directory", package_path, envelope_path);
        return cs::status::kUnusableImageFile;
    }
    if (!S_ISREG(package_st.st_mode) || !S_ISREG(envelope_st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s or %s is not a regular file", package_path, envelope_path);
        return cs::status::kUnusableImageFile;
    }
    const auto package_size = static_cast<std::size_t>(package_st.st_size);
    const auto envelope_size = static_cast<std::size_t>(envelope_st.st_size);
    if (envelope_size < kMinEnvelopeFileSize) {
        cs_debug_print(CS_DEBUG_ERRORS, "Signature envelope have invalid size\n");
        return cs::status::kUnusableImageFile;
    }
    // Both sizes come from fstat of regular files, so the sum fits; a buffer too large for the
    // entry point is refused before anything of that size is allocated.
    const std::size_t joined_size = package_size + envelope_size;
    if (joined_size >= kMaxJoinedSize) {
        return report_failure(cs::status::kFileNotVerifiable, package_path);
    }
    const cs::HeapPtr<std::uint8_t> joined(static_cast<std::uint8_t *>(cs::alloc(joined_size)));
    if (!joined) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s malloc failed", package_path);
        return cs::status::kNoMemoryForVerification;
    }
    if (!cs::read_fully(package.get(), joined.get(), package_size) ||
        !cs::read_fully(envelope.get(), joined.get() + package_size, envelope_size)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s read failed", package_path);
        return cs::status::kFileReadFailure;
    }
    package.reset();
    envelope.reset();
    const cs_status status = cs_verify_digital_signature_buffer(
        joined.get(), static_cast<std::int32_t>(joined_size), static_cast<std::int32_t>(package_size),
        static_cast<std::int32_t>(envelope_size), verbose, operation_type);
    if (status == cs::status::kOk) {
        if ((operation_type & CS_OP_BOOT_RECORD) != 0) {
            cs_save_bootup_verification_from_envptr(package_path, joined.get() + package_size,
                                                    static_cast<std::int32_t>(envelope_size));
        }
        return status;
    }
    return report_failure(status, package_path);
}

} // extern "C"
