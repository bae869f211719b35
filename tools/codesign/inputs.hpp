// SPDX-License-Identifier: Apache-2.0
// Envelopes the codesign tool parses itself, the places of envelopes and digests.
#pragma once

#include <codesign/envelope.h>
#include <codesign/status.h>

#include <array>
#include <cstdint>

namespace cstool {

// Size limits of the files the tool reads whole. An envelope (a detached envelope file, or the
// one --offset/--size names) is a few hundred bytes; its size travels in 16 bits where the
// verification records it, so no envelope is larger than 64 KiB. A base64 signature text of
// the largest signature (512 bytes) is 684 characters.
inline constexpr std::uint64_t kMaxEnvelopeFile = 64 * 1024;
inline constexpr std::uint64_t kMaxSignatureText = 64 * 1024;
// A package and its envelope are joined in one buffer whose size is a signed 32-bit number
// below 2^31 - 1.
inline constexpr std::uint64_t kMaxJoinedPackage = 2147483646;

// An envelope record that releases its buffers.
class ParsedEnvelope {
public:
    ParsedEnvelope() = default;
    ~ParsedEnvelope() { cs_cleanup_signature_envelope(&record_); }
    ParsedEnvelope(const ParsedEnvelope &) = delete;
    ParsedEnvelope &operator=(const ParsedEnvelope &) = delete;
    [[nodiscard]] code_sign_envelope_ *get() { return &record_; }
    [[nodiscard]] const code_sign_envelope_ &record() const { return record_; }

private:
    code_sign_envelope_ record_{};
};

// Whether an envelope parsed: fully, or with fields missing that a verification may not need.
inline bool envelope_parsed(cs_status status) {
    return status == CS_STATUS_SUCCESS || status == CS_STATUS_ENV_MISSING_FIELDS;
}

// Where an envelope lies in an object.
struct EnvelopePosition {
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

using Digest = std::array<std::uint8_t, 64>;

} // namespace cstool
