// The verification of an open file whose envelope lies at a known place in it: read the
// envelope once, parse that copy, hash the file with the copy held against the bytes read, and
// verify. The file entry point and the package verification command both use it.
#pragma once

#include <codesign/envelope.h>
#include <codesign/status.h>

#include <cstdint>

namespace cs::verify {

struct OpenFileVerification {
    const char *fn;          // prefixes the debug messages
    int fd;                  // open on a regular file, at its start when env_offset is 0; stays the caller's
    const char *name;        // the file in messages and in the boot-up record
    const char *policy_name; // the object in the special-image reports (null: "software")
    std::int32_t env_offset;
    std::int32_t env_size;
    std::uint32_t verbose;
    std::uint32_t kvo_md5;
    std::uint32_t operation_type;
    bool zero_header; // the first 56 bytes are hashed as zero bytes
    bool start_line;  // verbose: the hashing prints its start line
};

// What a verification found, for a caller that reports it. Each part is filled as far as the
// verification got, whatever its status.
struct Findings {
    bool placed = false; // the envelope's place lies inside the file
    // Receives the envelope that was verified once it parsed and validated: the copy of it that
    // was hashed. Its owned buffers are then the caller's (cs_cleanup_signature_envelope).
    code_sign_envelope_ *envelope = nullptr;
    bool parsed = false;
    std::uint8_t *digest = nullptr; // 64 bytes: the digest once the file was hashed
    bool hashed = false;
};

// Returns the status of the verification; findings may be null.
[[nodiscard]] cs_status verify_open_file(const OpenFileVerification &v, Findings *findings) noexcept;

} // namespace cs::verify
