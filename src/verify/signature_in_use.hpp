// SPDX-License-Identifier: Apache-2.0
// Which of an envelope's signatures verification checks, and how many of its bytes.
#pragma once

#include <codesign/envelope.h>

#include <cstdint>

namespace cs::verify {

// Seen-tags bit of tag 13, the second signature.
inline constexpr std::uint32_t kSecondSignatureBit = 1u << (CS_ENV_TAG_SIGNATURE_V2 - 1);
// A second signature (tag 13) is always this long.
inline constexpr std::uint32_t kSecondSignatureLength = 256;

struct SignatureInUse {
    const std::uint8_t *bytes;
    std::uint32_t length;
};

[[nodiscard]] inline bool has_second_signature(const code_sign_envelope_ &env) noexcept {
    return (env.bitfield & kSecondSignatureBit) != 0;
}

// With tag 13 present the second signature is the one verified. signature_length then belongs
// to whichever of tags 11 and 13 came later and may be 512, but the second signature's buffer
// holds 256 bytes, so it is checked with its own length.
[[nodiscard]] inline SignatureInUse signature_in_use(const code_sign_envelope_ &env) noexcept {
    if (has_second_signature(env)) {
        return {env.second_signature, kSecondSignatureLength};
    }
    return {env.signature, env.signature_length};
}

} // namespace cs::verify
