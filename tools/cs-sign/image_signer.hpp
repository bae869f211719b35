// Signing an object that carries its envelope: the SHA-512 digest over the object with the
// signature fields stepped over exactly as the verifier steps over them, and the signatures
// patched into the envelope's placeholder fields.
#pragma once

#include "bytes.hpp"
#include "envelope.hpp"
#include "rsa_key.hpp"

#include <cstdint>
#include <optional>

namespace cssign {

// Where the verifier skips: at the first and (when the envelope has tag 13) the second
// signature field, `length` bytes at each (the effective signature length + 3).
struct SignatureSkip {
    uint64_t first_offset = 0;
    std::optional<uint64_t> second_offset;
    uint16_t length = 0;
};

// The skip the verifier derives from an envelope placed at `env_offset` of an object.
SignatureSkip skip_for(const BuiltEnvelope &env, uint64_t env_offset);

// Bytes the first 56 of which the verifier hashes as zeros (package verification).
inline constexpr size_t kZeroHeaderSize = 56;

// SHA-512 over [0, lo) ‖ [lo + length, hi) ‖ [hi + length, end) with the two targets in
// ascending order (one target: [0, t) ‖ [t + length, end)); with `zero_header` the first 56
// bytes count as zeros. Throws Failure when the skipped fields do not lie inside the object one
// after the other.
Bytes object_digest(std::span<const uint8_t> object, const SignatureSkip &skip, bool zero_header);

struct SigningKeys {
    const RsaKey *first = nullptr;  // signs tag 11
    const RsaKey *second = nullptr; // signs tag 13 (when the envelope has it)
    SignaturePayload payload = SignaturePayload::DigestInfo;
};

struct SignResult {
    SignatureSkip skip;
    Bytes digest;                      // the digest the verifier computes over the signed object
    std::optional<Bytes> first_digest; // set when tag 11 had to be signed over an earlier digest
};

// `object` holds the envelope (with placeholder signature fields) at `env_offset`. Computes the
// digest, signs and writes the signature(s) into the object. When tag 13 is present the verified
// signature is tag 13's; if the skip then does not cover the whole tag 11 field (a 512-byte tag
// 11 before tag 13), tag 11 is part of the digest, so it is signed first over the digest with its
// placeholder in place and tag 13 signs the final digest.
SignResult sign_object(Bytes &object, uint64_t env_offset, const BuiltEnvelope &env, const SigningKeys &keys,
                       bool zero_header);

} // namespace cssign
