// SPDX-License-Identifier: Apache-2.0
// SHA-512 of one memory buffer with its signature fields left out, hashed in place.
#include "common/status_codes.hpp"
#include "verify/hash_console.hpp"
#include "verify/hash_drivers.hpp"
#include "verify/page_release.hpp"
#include "verify/skip_check.hpp"

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <span>

namespace {

// With CS_OP_ZERO_HEADER the digest takes this many zero bytes for the buffer's first bytes.
constexpr int64_t kZeroHeaderSize = 56;

// Computes a SHA-512 over a memory buffer in place, passing over one or two signature fields.
// hash_buffer orders and checks the skip targets, then drives BufferHash over the bytes before the
// first field, the gap between two fields and the rest. Bytes taken from the buffer go through
// feed, where the guard substitutes the parsed envelope copy for the part that overlaps it.
// Positions count from the buffer's start throughout, which the guard, the page release and the
// progress line rely on.
struct BufferHash {
    std::span<const uint8_t> object;
    SHA512_CTX sha{};
    cs::PageRelease release;
    cs::HashConsole console;
    bool verbose;
    const cs::verify::EnvelopeGuard &envelope;

    void feed(int64_t position, int64_t count) noexcept {
        // The lambda may run up to three times, in order. With an envelope of 200 bytes at 400,
        // feeding 1000 bytes from 0 takes 400 from the buffer, 200 from the copy and 400 from the
        // buffer. The split does not change the digest, which depends on the byte sequence and not
        // on the update sizes.
        envelope.pieces(object.data(), position, static_cast<std::size_t>(count),
                        [this](const uint8_t *bytes, std::size_t n) {
                            SHA512Update(&sha, bytes, static_cast<uint32_t>(n));
                        });
    }

    // Hashes [position, position + count) chunk by chunk, each followed by the page release,
    // a yield and (verbose) the progress line.
    void stretch(int64_t position, int64_t count) noexcept {
        while (count > 0) {
            const int64_t chunk = std::min<int64_t>(count, cs::kHashChunk);
            feed(position, chunk);
            position += chunk;
            // position has already moved past the chunk, so the release is told of bytes that the
            // digest has taken in and that are not read again by this loop.
            release.hashed_up_to(position);
            count -= chunk;
            cs_process_suspend();
            if (verbose) {
                console.progress(static_cast<int64_t>(object.size()), position);
                std::fflush(stdout);
            }
        }
    }
};

} // namespace

namespace cs::verify {

cs_status hash_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset, int32_t second_offset,
                      uint16_t skip_length, uint8_t *digest, uint32_t verbose, uint32_t operation_type,
                      const EnvelopeGuard &envelope) noexcept {
    static constexpr const char *kName = "code_sign_compute_sha512_buffer";
    const cs::SkipTargets targets = cs::order_targets(first_offset, second_offset, skip_length);
    if (!cs::check_memory_input(kName, buffer, targets, buffer_size)) {
        return cs::status::kBadCallerArgument;
    }
    const std::span<const uint8_t> object(buffer, static_cast<std::size_t>(buffer_size));

    cs_debug_print(CS_DEBUG_VERBOSE, "\nStarting sha2 calculation");
    const cs::HashConsole console(operation_type == CS_OP_VERIFIER);
    if (verbose != 0) {
        console.progress(buffer_size, 0);
    }
    BufferHash run{object, {}, cs::PageRelease(object), console, verbose != 0, envelope};
    SHA512Init(&run.sha);

    int64_t position = 0;
    int64_t count = targets.first;
    if ((operation_type & CS_OP_ZERO_HEADER) != 0) {
        static constexpr uint8_t zeros[kZeroHeaderSize] = {};
        SHA512Update(&run.sha, zeros, sizeof zeros);
        // Starting at 56 keeps the real header bytes out of the digest, since the zeros have taken
        // their place. With the first field at 1000, 944 bytes remain before it.
        position = kZeroHeaderSize;
        count = targets.first - kZeroHeaderSize;
    }
    run.stretch(position, count);
    if (targets.has_second) {
        const int64_t between = targets.first + targets.skip;
        // The gap is fed in one call, without a yield, page release or progress line. With the
        // first field at 1000, a skip of 259 and the second field at 1300, it starts at 1259 and
        // holds 41 bytes.
        run.feed(between, targets.second - between);
    }
    const int64_t resume = targets.resume();
    run.stretch(resume, buffer_size - resume);

    if (verbose != 0) {
        console.text("Done!\n");
    }
    SHA512Final(digest, &run.sha);
    cs_debug_print(CS_DEBUG_VERBOSE, "\nFinished sha2 calculation");
    return 0;
}

} // namespace cs::verify

extern "C" {

// Hashes buffer_size bytes at buffer (read only: they hold the same bytes afterwards) into
// digest (64 bytes, caller-owned).
cs_status code_sign_compute_sha512_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset,
                                          int32_t second_offset, uint16_t skip_length, uint8_t *digest,
                                          uint32_t verbose, uint32_t operation_type) {
    // The guard made here has no bytes, so the buffer is hashed as it stands. The temporary lives
    // until hash_buffer returns, which the reference kept in BufferHash needs.
    return cs::verify::hash_buffer(buffer, buffer_size, first_offset, second_offset, skip_length, digest, verbose,
                                   operation_type, {});
}

} // extern "C"
