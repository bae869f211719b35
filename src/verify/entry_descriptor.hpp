// SPDX-License-Identifier: Apache-2.0
// The verification of an open file whose envelope lies at a known place in it: read the
// envelope once, parse that copy, hash the file with the copy held against the bytes read, and
// verify. The file entry point and the package verification command both use it.
#pragma once

#include <codesign/commands.h>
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

// Sets findings to what a verification that has not begun found: no envelope placed (its
// offset and size -1), nothing parsed or hashed.
void reset_findings(cs_package_findings &findings) noexcept;

// Returns the status of the verification. findings, when not null, receives what it found as
// far as it got, whatever its status: the envelope's place once it lies inside the file; the
// envelope that was verified (the copy of it that was hashed) once it parsed and validated, its
// owned buffers then the caller's (cs_cleanup_package_findings); the digest once the file was
// hashed.
[[nodiscard]] cs_status verify_open_file(const OpenFileVerification &v, cs_package_findings *findings) noexcept;

} // namespace cs::verify
