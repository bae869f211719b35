// SPDX-License-Identifier: Apache-2.0
// The hashing drivers with what the entry points add to them: the envelope that was parsed
// held against the bytes read (file) or hashed in place of the object's (buffer, list), the
// zero header of packages for files, and a check that a file kept its size.
#pragma once

#include <codesign/status.h>
#include <codesign/verify.h>

#include <cstdint>

#include "verify/envelope_guard.hpp"

namespace cs::verify {

struct FileHashOptions {
    EnvelopeGuard envelope;  // bytes that must read back as parsed (status 16 otherwise)
    bool zero_header = false; // the first 56 bytes are hashed as zero bytes (the MD5 takes them as read)
    bool start_line = true;   // verbose: print the start line before the progress line
    bool same_size = false;   // the file must end where it ended when hashing began (status 16 otherwise)
};

// code_sign_compute_sha512 with options; fn names the caller in messages.
[[nodiscard]] cs_status hash_file(const char *fn, int fd, int32_t first_offset, int32_t second_offset,
                                  uint16_t skip_length, uint8_t *digest, uint8_t *md5_digest, uint32_t verbose,
                                  uint32_t kvo_md5, const FileHashOptions &options) noexcept;

// code_sign_compute_sha512_buffer with the envelope's bytes hashed from its copy.
[[nodiscard]] cs_status hash_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset,
                                    int32_t second_offset, uint16_t skip_length, uint8_t *digest, uint32_t verbose,
                                    uint32_t operation_type, const EnvelopeGuard &envelope) noexcept;

// code_sign_compute_sha512_buflist with the envelope's bytes hashed from its copy.
[[nodiscard]] cs_status hash_buflist(const code_sign_buflist *buflist, int32_t total_size, int32_t first_offset,
                                     int32_t second_offset, uint16_t skip_length, uint8_t *digest, uint32_t verbose,
                                     uint32_t operation_type, const EnvelopeGuard &envelope) noexcept;

} // namespace cs::verify
