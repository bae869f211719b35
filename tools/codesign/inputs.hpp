// Inputs the codesign tool reads itself: whole files, mapped files, parsed envelopes, and the
// digest the library computes for an object.
#pragma once

#include <codesign/envelope.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cstool {

// The bytes of a file; ToolError when it cannot be read.
std::vector<std::uint8_t> read_file(const std::string &path);

// A read-only mapping of a whole file; empty (size 0) when the file is empty. ToolError when the
// file cannot be opened or mapped.
class MappedFile {
public:
    explicit MappedFile(const std::string &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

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

// Where an envelope lies in an object.
struct EnvelopePosition {
    std::int32_t offset = 0;
    std::int32_t size = 0;
};

using Digest = std::array<std::uint8_t, 64>;

// The SHA-512 digest of the object as the buffer entry point computes it (signature fields
// skipped, the header zeroed when operation_type asks), or nothing when the entry point stopped
// before hashing. The entry point's own status is not the caller's concern here.
std::optional<Digest> library_digest(std::span<const std::uint8_t> object, EnvelopePosition position,
                                     std::uint32_t operation_type);

} // namespace cstool
