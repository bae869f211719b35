// SPDX-License-Identifier: Apache-2.0
// The object a verification reads: an open file, one buffer or a list of buffers. What differs
// between the three is here: how the envelope's bytes are read, how the object is hashed around
// its signature fields and what the hashing prints. The verification steps themselves
// (verify_object.hpp) are the same for all three.
#pragma once

#include <codesign/status.h>
#include <codesign/verify.h>

#include <cstdint>

#include "verify/envelope_guard.hpp"

namespace cs::verify {

struct ObjectSource {
    enum class Kind { open_file, buffer, buffer_list };

    Kind kind;
    int fd = -1;                                  // open_file: open on a regular file; stays the caller's
    const std::uint8_t *buffer = nullptr;         // buffer
    const code_sign_buflist *list = nullptr;      // buffer_list
    std::int64_t size = 0;                        // memory: the object's size (the file's is asked of fd)

    [[nodiscard]] static ObjectSource open_file(int fd) noexcept { return {Kind::open_file, fd, nullptr, nullptr, 0}; }
    [[nodiscard]] static ObjectSource memory(const std::uint8_t *buffer, std::int32_t size) noexcept {
        return {Kind::buffer, -1, buffer, nullptr, size};
    }
    [[nodiscard]] static ObjectSource memory(const code_sign_buflist *list, std::int32_t size) noexcept {
        return {Kind::buffer_list, -1, nullptr, list, size};
    }
};

// How an object is hashed: the signature fields to step over (offsets from the object's start,
// a second offset of 0 for none) and what the caller adds.
struct HashRequest {
    std::int32_t first_offset = 0;
    std::int32_t second_offset = 0;
    std::uint16_t skip_length = 0;
    std::uint32_t verbose = 0;
    std::uint32_t operation_type = 0; // memory: CS_OP_VERIFIER prints directly, CS_OP_ZERO_HEADER (buffer)
    const char *fn = nullptr;         // open file: prefixes its messages (the memory kinds name their export)
    std::uint32_t kvo_md5 = 0;        // open file: also the MD5 of every byte read, into md5
    EnvelopeGuard envelope{};         // the parsed envelope: held against a file's bytes (status 16 when they
                                      // differ), hashed in place of a memory object's
    bool zero_header = false;         // open file: the first 56 bytes are hashed as zero bytes
    bool start_line = true;           // open file, verbose: the start line before the progress line
    bool same_size = false;           // open file: it must end where it ended when hashing began (status 16)
};

// SHA-512 of the object without its signature fields into digest (64 bytes), and with kvo_md5
// the MD5 of a file into md5 (16 bytes); both are written on success only. The one hashing
// loop: it feeds the object up to the next field, steps over the field, and after each chunk
// yields and (verbose) prints the progress line where the object's kind does.
[[nodiscard]] cs_status hash_object(const ObjectSource &source, const HashRequest &request, std::uint8_t *digest,
                                    std::uint8_t *md5 = nullptr) noexcept;

} // namespace cs::verify
