// Pieces shared by the verification entry points: the envelope's place in the object, the
// heap envelope record, and the signature fields the digest leaves out.
#pragma once

#include <codesign/envelope.h>

#include <cstdint>
#include <cstdlib>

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

} // namespace cs::verify
