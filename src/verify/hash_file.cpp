// SPDX-License-Identifier: Apache-2.0
// SHA-512 of a file with its signature fields left out, and the KVO MD5 of the whole file.
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/hash_console.hpp"
#include "verify/skip_check.hpp"

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// With the zero header the digest takes this many zero bytes for the file's first bytes.
constexpr int64_t kZeroHeaderSize = 56;

// The digests of one run: SHA-512 over what is signed, MD5 (when asked) over every byte read.
struct FileDigests {
    SHA512_CTX sha{};
    cs_MD5_CTX md5{};
    bool kvo = false;
    bool zero_header = false;

    void start(bool with_md5) noexcept {
        kvo = with_md5;
        SHA512Init(&sha);
        if (kvo) {
            cs_MD5Init(&md5);
        }
    }
    // n bytes read at position.
    void signed_bytes(int64_t position, const uint8_t *data, int n) noexcept {
        int zeros = 0;
        if (zero_header && position < kZeroHeaderSize) {
            static constexpr uint8_t kZeros[kZeroHeaderSize] = {};
            zeros = static_cast<int>(std::min<int64_t>(n, kZeroHeaderSize - position));
            SHA512Update(&sha, kZeros, static_cast<uint32_t>(zeros));
        }
        SHA512Update(&sha, data + zeros, static_cast<uint32_t>(n - zeros));
        skipped_bytes(data, n);
    }
    void skipped_bytes(const uint8_t *data, int n) noexcept {
        if (kvo && n > 0) {
            cs_MD5Update(&md5, data, static_cast<uint32_t>(n));
        }
    }
};

void report_changed(const char *fn) noexcept {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: The file changed while it was hashed.", fn);
}

} // namespace

namespace cs::verify {

cs_status hash_file(const char *fn, int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                    uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5,
                    const FileHashOptions &options) noexcept {
    const int64_t size = cs_fd_get_size(fd);
    const cs::SkipTargets targets = cs::order_targets(first_offset, second_offset, skip_length);
    switch (cs::check_and_report_fields(fn, targets, size)) {
    case cs::FieldFit::inside: break;
    case cs::FieldFit::malformed:
    case cs::FieldFit::overlong: return cs::status::kBadCallerArgument;
    case cs::FieldFit::past_end: return cs::status::kFileReadFailure; // the file is shorter than its fields
    }

    if (cs_lseek(fd, 0, SEEK_SET) < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error while seeking to the beginning of the file.", fn);
        return cs::status::kFileReadFailure;
    }
    const auto chunk = cs::alloc_as<uint8_t>(cs::kHashChunk);
    if (!chunk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", fn, cs::kHashChunk);
        return cs::status::kNoMemoryForVerification;
    }
    cs_fd_set_verbose(fd, verbose);

    const cs::HashConsole console(false);
    if (verbose != 0) {
        if (options.start_line) {
            console.text("\nStarting image verification\n");
        }
        console.progress(size, 0);
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
    FileDigests digests;
    digests.zero_header = options.zero_header;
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
                           fn, static_cast<int>(remaining), static_cast<int>(position));
            return cs::status::kFileReadFailure;
        }
        if (!options.envelope.agrees(position, chunk.get(), static_cast<std::size_t>(n))) {
            report_changed(fn);
            return cs::status::kFileReadFailure;
        }
        digests.signed_bytes(position, chunk.get(), n);
        position += n;
        remaining -= n;

        // A second field may start right where the first ends: step over both before reading on.
        while (remaining > 0 && position == target) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Finished reading %d bytes", fn, static_cast<int>(target));
            const int skipped = cs_read(fd, chunk.get(), skip_length);
            if (skipped < 0) {
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to read the signature, during SHA512 computation.",
                               fn);
                return cs::status::kFileReadFailure;
            }
            // A guarded field must be read whole: a short read would leave the reads after it
            // out of step with the positions they are hashed at.
            if (!options.envelope.bytes.empty() &&
                (skipped != skip_length || !options.envelope.agrees(target, chunk.get(), skip_length))) {
                report_changed(fn);
                return cs::status::kFileReadFailure;
            }
            digests.skipped_bytes(chunk.get(), skipped);
            position = target + targets.skip;
            remaining -= targets.skip;
            target = second_pending ? targets.second : size;
            second_pending = false;
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Skipping bytes: %d", fn, static_cast<int>(skip_length));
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
    if (options.same_size && cs_fd_get_size(fd) != size) {
        report_changed(fn);
        return cs::status::kFileReadFailure;
    }

    SHA512Final(digest, &digests.sha);
    cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
    if (digests.kvo) {
        cs_MD5Final(md5_digest, &digests.md5);
    }
    return 0;
}

} // namespace cs::verify

extern "C" {

// Hashes the file open on fd from offset 0 to its end. fd stays open and the caller's; its
// position is left where reading stopped. digest (64 bytes) and md5_digest (16 bytes, only
// with kvo_md5) are written on success only.
cs_status code_sign_compute_sha512(int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                   uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5) {
    return cs::verify::hash_file(__func__, fd, first_offset, second_offset, skip_length, digest, md5_digest, verbose,
                                 kvo_md5, {});
}

} // extern "C"
