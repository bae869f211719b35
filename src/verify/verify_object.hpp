// SPDX-License-Identifier: Apache-2.0
// One verification of an object whose signature envelope lies at a known place in it, for all
// three kinds of object (an open file, one buffer, a list of buffers): check the arguments, copy
// the envelope, parse the copy, apply the special-image policy, find the signature fields, hash
// the object around them, verify the digest against the key storage, release and report. The
// entry points of the library and the package verification command all come through here.
#pragma once

#include <codesign/commands.h>
#include <codesign/envelope.h>
#include <codesign/status.h>

#include <cstdint>

#include "verify/object_source.hpp"

namespace cs::verify {

struct VerifyRequest {
    const char *fn = nullptr;          // prefixes the debug messages
    const char *name = nullptr;        // open file: the file in messages and in the boot-up record
    const char *policy_name = nullptr; // the object in the special-image reports (null: "software")
    std::int32_t env_offset = 0;
    std::int32_t env_size = 0;
    std::uint32_t verbose = 0;
    std::uint32_t kvo_md5 = 0;         // open file: the MD5 line too (verbose)
    std::uint32_t operation_type = 0;
    bool zero_header = false;          // open file: the first 56 bytes are hashed as zero bytes
    bool start_line = true;            // open file, verbose: the hashing prints its start line
    std::uint8_t *digest = nullptr;    // buffer: the caller's digest buffer (null: a private one)
    std::int32_t digest_size = 0;      // its size, at least 64
};

// Sets findings to what a verification that has not begun found: no envelope placed (its
// offset and size -1), nothing parsed or hashed.
void reset_findings(cs_package_findings &findings) noexcept;

// Returns the status of the verification. findings (open file only; null for none) receives
// what it found as far as it got, whatever its status: the envelope's place once it lies inside
// the file; the envelope that was verified (the copy of it that was hashed) once it parsed and
// validated, its owned buffers then the caller's (cs_cleanup_package_findings); the digest once
// the file was hashed.
[[nodiscard]] cs_status verify_object(const ObjectSource &source, const VerifyRequest &request,
                                      cs_package_findings *findings = nullptr) noexcept;

} // namespace cs::verify
