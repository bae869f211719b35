// SPDX-License-Identifier: Apache-2.0
// SHA-512 of an image that a list of buffers forms, with its signature fields left out.
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/hash_console.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/skip_check.hpp"

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstdio>

namespace {

// Computes a SHA-512 over an image held in a list of buffers by copying it, chunk by chunk, into
// one heap buffer. hash_buflist orders and checks the skip targets, allocates that buffer and runs
// stretch over the parts outside the signature fields, in image order, because they share one
// running hash state. Unlike hashing in place, the copying can fail, so stretch returns a status
// and a failure ends the run at once. The guard's envelope bytes are laid over the copied chunk,
// not over the list.
struct ListHash {
    const code_sign_buflist *list;
    int32_t total;
    uint8_t *chunk; // kHashChunk bytes
    SHA512_CTX sha{};
    const char *function;
    const cs::verify::EnvelopeGuard &envelope;

    // Gathers and hashes [position, position + count) chunk by chunk; with paced, each chunk is
    // followed by a yield and (verbose) the progress line. Returns the gathering status.
    cs_status stretch(int64_t position, int64_t count, bool paced, bool verbose, cs::HashConsole console) noexcept {
        while (count > 0) {
            // n is capped at the size of chunk, so the copy fits, and the last round takes what is
            // left: a count of kHashChunk + 10 needs two rounds, the second with n at 10.
            const auto n = static_cast<int32_t>(std::min<int64_t>(count, cs::kHashChunk));
            const cs_status s = code_sign_copy_data_from_buflist(chunk, list, total, static_cast<int32_t>(position), n);
            if (s != 0) {
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to get data from buffer list. (%d)", function,
                               static_cast<int>(s));
                return s;
            }
            // Has to sit between the copying and the hashing. Any earlier, the copied bytes would
            // replace the overlay; any later, the digest would already hold the list's bytes. A
            // chunk that does not touch the envelope stays as copied.
            envelope.overlay(position, chunk, static_cast<std::size_t>(n));
            SHA512Update(&sha, chunk, static_cast<uint32_t>(n));
            count -= n;
            position += n;
            if (paced) {
                cs_process_suspend();
                if (verbose) {
                    console.progress(total, position);
                    std::fflush(stdout);
                }
            }
        }
        return 0;
    }
};

} // namespace

namespace cs::verify {

cs_status hash_buflist(const code_sign_buflist *buflist, int32_t total_size, int32_t first_offset,
                       int32_t second_offset, uint16_t skip_length, uint8_t *digest, uint32_t verbose,
                       uint32_t operation_type, const EnvelopeGuard &envelope) noexcept {
    static constexpr const char *kName = "code_sign_compute_sha512_buflist";
    const cs::SkipTargets targets = cs::order_targets(first_offset, second_offset, skip_length);
    if (!cs::check_memory_input(kName, buflist, targets, total_size)) {
        return cs::status::kBadCallerArgument;
    }

    cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
    const cs::HashConsole console(operation_type == CS_OP_VERIFIER);
    console.progress(total_size, 0);
    // This pointer owns the buffer and frees it on each return below; ListHash just borrows it and
    // reuses it for all stretches.
    const auto chunk = cs::alloc_as<uint8_t>(cs::kHashChunk);
    if (!chunk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", kName, cs::kHashChunk);
        return cs::status::kNoMemoryForVerification;
    }
    ListHash run{buflist, total_size, chunk.get(), {}, kName, envelope};
    SHA512Init(&run.sha);
    console.text("\nStarting image verification\n");

    const bool paced_verbose = verbose != 0;
    // A first field at offset 0 makes the count 0, and the stretch then returns 0 without touching
    // the list.
    cs_status s = run.stretch(0, targets.first, true, paced_verbose, console);
    if (s != 0) {
        return s;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:current offset: %d, remaining size: %d, sig tlv offset: %d\n", kName,
                   static_cast<int>(targets.first), 0, static_cast<int>(first_offset));
    if (targets.has_second) {
        const int64_t between = targets.first + targets.skip;
        // The gap between the fields is hashed without yields or progress lines. With the first
        // field at 2000, a skip of 259 and the second field at 2300, it starts at 2259 and holds
        // 41 bytes.
        s = run.stretch(between, targets.second - between, false, false, console);
        if (s != 0) {
            return s;
        }
    }
    const int64_t resume = targets.resume();
    // When the last field ends the image, nothing is left to hash here and the count is 0.
    s = run.stretch(resume, total_size - resume, true, paced_verbose, console);
    if (s != 0) {
        return s;
    }

    if (verbose != 0) {
        console.text("Done!\n");
        std::fflush(stdout);
    }
    // Reached once every stretch has succeeded. No earlier step is given digest, so after an error
    // the caller's 64 bytes are as they were.
    SHA512Final(digest, &run.sha);
    cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
    return 0;
}

} // namespace cs::verify

extern "C" {

// Hashes the total_size bytes of the image formed by buflist (caller-owned, read only) into
// digest (64 bytes, caller-owned).
cs_status code_sign_compute_sha512_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                           int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                           uint8_t *digest, uint32_t verbose, uint32_t operation_type) {
    // With an empty guard, overlay finds no overlap and the digest covers the list's own bytes.
    return cs::verify::hash_buflist(buflist, total_size, first_offset, second_offset, skip_length, digest, verbose,
                                    operation_type, {});
}

} // extern "C"
