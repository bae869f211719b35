// SHA-512 of a file with its signature fields left out, and the KVO MD5 of the whole file.
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/hash_console.hpp"
#include "verify/skip_check.hpp"

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// The digests of one run: SHA-512 over what is signed, MD5 (when asked) over every byte read.
struct FileDigests {
    SHA512_CTX sha{};
    cs_MD5_CTX md5{};
    bool kvo = false;

    void start(bool with_md5) noexcept {
        kvo = with_md5;
        SHA512Init(&sha);
        if (kvo) {
            cs_MD5Init(&md5);
        }
    }
    void signed_bytes(const uint8_t *data, int n) noexcept {
        SHA512Update(&sha, data, static_cast<uint32_t>(n));
        skipped_bytes(data, n);
    }
    void skipped_bytes(const uint8_t *data, int n) noexcept {
        if (kvo && n > 0) {
            cs_MD5Update(&md5, data, static_cast<uint32_t>(n));
        }
    }
};

} // namespace

extern "C" {

// Hashes the file open on fd from offset 0 to its end. fd stays open and the caller's; its
// position is left where reading stopped. digest (64 bytes) and md5_digest (16 bytes, only
// with kvo_md5) are written on success only.
cs_status code_sign_compute_sha512(int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                   uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5) {
    const int64_t size = cs_fd_get_size(fd);
    const cs::SkipTargets targets = cs::order_targets(first_offset, second_offset, skip_length);
    switch (cs::check_and_report_fields(__func__, targets, size)) {
    case cs::FieldFit::inside: break;
    case cs::FieldFit::malformed:
    case cs::FieldFit::overlong: return cs::status::kInvalidParam;
    case cs::FieldFit::past_end: return cs::status::kFileReadFailure; // the file is shorter than its fields
    }

    if (cs_lseek(fd, 0, SEEK_SET) < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error while seeking to the beginning of the file.", __func__);
        return cs::status::kFileReadFailure;
    }
    const auto chunk = cs::alloc_as<uint8_t>(cs::kHashChunk);
    if (!chunk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", __func__, cs::kHashChunk);
        return cs::status::kNoMemory17;
    }
    cs_fd_set_verbose(fd, verbose);

    const cs::HashConsole console(false);
    if (verbose != 0) {
        console.text("\nStarting image verification\n");
        console.progress(size, 0);
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
    FileDigests digests;
    digests.start(kvo_md5 != 0);
    cs_debug_print(CS_DEBUG_VERBOSE, "\nTotal step count: %d\n", static_cast<int>(size / cs::kHashChunk));

    int64_t position = 0;
    int64_t remaining = size;
    int64_t target = targets.first;
    bool second_pending = targets.has_second;
    while (remaining > 0) {
        // Each read stops at the next target, so no read takes in part of a signature field.
        const int64_t count = std::clamp<int64_t>(target - position, 0, cs::kHashChunk);
        const int n = cs_read(fd, chunk.get(), static_cast<uint64_t>(count));
        if (n < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to read file, during SHA512 computation.");
            return cs::status::kFileReadFailure;
        }
        if (n == 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: bytes_read is 0, remaining_size is: %d, current_offset: %d",
                           __func__, static_cast<int>(remaining), static_cast<int>(position));
            return cs::status::kFileReadFailure;
        }
        digests.signed_bytes(chunk.get(), n);
        position += n;
        remaining -= n;

        // A second field may start right where the first ends: step over both before reading on.
        while (remaining > 0 && position == target) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Finished reading %d bytes", __func__, static_cast<int>(target));
            const int skipped = cs_read(fd, chunk.get(), skip_length);
            if (skipped < 0) {
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to read the signature, during SHA512 computation.",
                               __func__);
                return cs::status::kFileReadFailure;
            }
            digests.skipped_bytes(chunk.get(), skipped);
            position = target + targets.skip;
            remaining -= targets.skip;
            target = second_pending ? targets.second : size;
            second_pending = false;
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Skipping bytes: %d", __func__, static_cast<int>(skip_length));
        }

        cs_process_suspend();
        if (verbose != 0) {
            console.progress(size, position);
            std::fflush(stdout);
        }
    }
    if (verbose != 0) {
        console.text(" Done!\n");
        std::fflush(stdout);
    }

    SHA512Final(digest, &digests.sha);
    cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
    if (digests.kvo) {
        cs_MD5Final(md5_digest, &digests.md5);
    }
    return 0;
}

} // extern "C"
