#include "inputs.hpp"

#include <codesign/verify.h>

#include <algorithm>

namespace cstool {

std::optional<Digest> library_digest(std::span<const std::uint8_t> object, EnvelopePosition position,
                                     std::uint32_t operation_type) {
    if (object.empty() || object.size() >= 2147483647u) return std::nullopt;
    Digest digest{};
    // Only the bits that shape the hashing or the keys; a boot scenario could stop before hashing.
    const std::uint32_t hashing = operation_type & (CS_OP_ZERO_HEADER | CS_OP_SOFTWARE_KEYS);
    static_cast<void>(cs_verify_digital_signature_buffer_returning_hash(
        object.data(), static_cast<std::int32_t>(object.size()), position.offset, position.size, 0, hashing,
        digest.data(), static_cast<std::int32_t>(digest.size())));
    // The digest is written once, when hashing is done; an untouched buffer means no hashing.
    if (std::all_of(digest.begin(), digest.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return digest;
}

} // namespace cstool
