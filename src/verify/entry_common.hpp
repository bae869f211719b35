// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the verification entry points: the envelope's place in the object, the
// heap envelope record, the signature fields the digest leaves out, and the steps whose
// messages are the same for every entry point (fn is the entry point's name in them).
#pragma once

#include <codesign/envelope.h>

#include <cstdint>
#include <cstdlib>

#include "common/alloc.hpp"

namespace cs::verify {

// True when env_size bytes at env_offset lie inside an object of object_size bytes. A negative
// offset or size is refused, and an end that does not fit 32 bits lies beyond the object.
[[nodiscard]] bool envelope_within(std::int64_t object_size, std::int32_t env_offset, std::int32_t env_size) noexcept;

// The heap record an entry point parses the envelope into.
class EnvelopeRecord {
public:
    EnvelopeRecord() = default;
    EnvelopeRecord(const EnvelopeRecord &) = delete;
    EnvelopeRecord &operator=(const EnvelopeRecord &) = delete;
    ~EnvelopeRecord() { release(); }

    // False when no memory is left.
    [[nodiscard]] bool allocate() noexcept;
    // The same, reporting a failure as fn's.
    [[nodiscard]] bool allocate(const char *fn) noexcept;
    [[nodiscard]] code_sign_envelope_ *get() const noexcept { return env_; }
    // After a failed validating parse the owned buffers are already gone: frees the memory only.
    void discard() noexcept {
        std::free(env_);
        env_ = nullptr;
    }
    // Releases the owned buffers and the record (code_sign_cleanup_signature_envelope).
    void release() noexcept;

private:
    code_sign_envelope_ *env_ = nullptr;
};

// The signature field(s) the digest steps over, as offsets from the start of the object.
struct SkipFields {
    std::int32_t first;  // the tag 11 TLV
    std::int32_t second; // the tag 13 TLV, or 0 without one
    std::uint16_t length;
};

[[nodiscard]] SkipFields skip_fields(const code_sign_envelope_ &env, std::int32_t env_offset) noexcept;

// skip_fields, with the offsets traced.
[[nodiscard]] SkipFields traced_skip_fields(const char *fn, const code_sign_envelope_ &env,
                                            std::int32_t env_offset) noexcept;

// Traces where the envelope lies.
void trace_envelope_place(const char *fn, std::int32_t env_offset, std::int32_t env_size) noexcept;

// The buffer the envelope is copied into, or null (reported) when no memory is left.
[[nodiscard]] cs::HeapPtr<std::uint8_t> alloc_envelope_copy(const char *fn, std::int32_t env_size) noexcept;

// How an entry point reports a failed envelope parse (its own message).
using ParseFailureReport = void (*)(const char *fn, cs_status s);

// Allocates record (unless it holds one) and parses and validates the copied envelope into it. No memory for the
// record is kNoMemoryForVerification (reported as fn's); a failed parse is reported, frees the
// record and returns the parse status; on success the envelope is dumped when debugging is
// verbose.
[[nodiscard]] cs_status parse_envelope(const char *fn, const std::uint8_t *copy, std::int32_t env_size,
                                       EnvelopeRecord &record, ParseFailureReport report) noexcept;

// Checks the digest's signature, then releases the record; a failure is reported as fn's.
[[nodiscard]] cs_status verify_and_release(const char *fn, EnvelopeRecord &record, const std::uint8_t *digest,
                                           std::uint32_t operation_type, std::uint32_t verbose) noexcept;

} // namespace cs::verify
