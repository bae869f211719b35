// The file driver with what the entry points add to it: the envelope that was parsed held
// against the bytes read, the zero header of packages, and a check that the file kept its size.
#pragma once

#include <codesign/status.h>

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

} // namespace cs::verify
