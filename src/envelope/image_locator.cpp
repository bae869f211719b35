// SPDX-License-Identifier: Apache-2.0
// Finding the signature envelope of an image or package file: the value of header TLV 12 of its
// image header (package_header.hpp). The file is read as file verification reads it, in pieces
// and never mapped: a file too short for the header length, or a TLV or envelope that runs past
// the end of the file (also one that shrinks while it is read), is status 9.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/locate.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "common/unique_fd.hpp"
#include "common/regular_file.hpp"
#include "common/syscalls.hpp"
#include "envelope/package_header.hpp"

namespace ph = cs::package_header;

extern "C" {

cs_status code_sign_get_image_envelope(const char *path, code_sign_envelope_ *env, int32_t *envelope_offset,
                                       int32_t *envelope_length, int verbose) {
    if (path == nullptr || env == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "Invalid Argument in %s.\n", __func__);
        return cs::status::kBadCallerArgument;
    }
    const cs::UniqueFd fd(cs::sys::open(path, cs::regular_open_flags(cs::Access::read)));
    if (fd.get() < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s open failed\n", path);
        return cs::status::kFileOpenFailure;
    }
    struct stat st {};
    if (cs::sys::fstat(fd.get(), &st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s fstat failed\n", path);
        return cs::status::kFileReadFailure;
    }
    // A FIFO or a device is never read. A directory is the file that cannot be read as an
    // image, status 2 as it has always been (once a file that could not be mapped).
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s is not a regular file\n", path);
        return cs::status::kFileOpenFailure;
    }
    const std::size_t file_size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (file_size < ph::kMinimumFileSize) {
        ph::report_truncated(path, file_size);
        return cs::status::kMalformedImage;
    }
    if (S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s is a directory\n", path);
        return cs::status::kNoMemory;
    }
    ph::HeaderFile file(fd.get(), file_size);
    if (!file.ok()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: no memory to read it\n", path);
        return cs::status::kNoMemory;
    }

    std::uint32_t header_length = 0;
    if (!file.u32_at(ph::kHeaderLengthOffset, header_length)) {
        ph::report_truncated(path, ph::kHeaderLengthOffset); // it shrank, or cannot be read
        return cs::status::kMalformedImage;
    }
    cs_status status = cs::status::kSignatureNotPresent;
    if (header_length > ph::kFirstTlvOffset) {
        ph::TlvPlace found;
        status = ph::find_tlv(file, header_length, ph::kEnvelopeTlvType, path, ph::Reader::image_locator, found);
        cs::HeapPtr<std::uint8_t> value;
        if (status == 0) {
            value = cs::alloc_as<std::uint8_t>(found.length);
            if (!value) return cs::status::kNoMemory;
            if (!file.read_at(found.value_offset, value.get(), found.length)) {
                ph::report_truncated(path, found.value_offset); // it shrank since it was measured
                status = cs::status::kMalformedImage;
            }
        }
        if (status == 0) {
            status = cs_parse_signature_envelope(value.get(), static_cast<std::int32_t>(found.length), env);
            if (status != 0 && status != cs::status::kEnvMissingFields) {
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the Signature Envelope.", __func__);
                cs_cleanup_signature_envelope(env);
                return status;
            }
            if (envelope_offset != nullptr) {
                *envelope_offset = static_cast<std::int32_t>(found.value_offset);
            }
            if (envelope_length != nullptr) {
                *envelope_length = static_cast<std::int32_t>(found.length);
            }
        }
    }
    if (verbose != 0 && status == cs::status::kSignatureNotPresent) {
        std::printf("\nUnsigned package found ... continuining ...\n");
    } else if (verbose != 0 && status == cs::status::kEnvMissingFields) {
        std::printf("\nsignature verification FAILED... FIX IT!!! \n");
    }
    return status;
}

} // extern "C"
