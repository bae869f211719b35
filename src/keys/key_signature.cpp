// SPDX-License-Identifier: Apache-2.0
// A version-1 key record's own signature: SHA-512 over the record without its Signed Hash TLV,
// checked with the rollover key and, when the platform has one, the secondary rollover key.
#include <codesign/crypto.h>
#include <codesign/diag.h>
#include <codesign/keys.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "keys/platform_optional.hpp"

namespace {

// Checks a key record's signature against the platform's rollover keys. cs_verify_key_signature
// tests the signature length, fetches the primary key and hands it to
// cs_verify_key_signature_with_key, which hashes the record's two parts and verifies the result.
// If that does not succeed and the platform supports a secondary key, the check runs again with
// that key and its outcome is returned.
constexpr uint16_t kKeySignatureSize = 256;
// Selectors for cs_get_rollover_public_key, not the order of attempts: 1 is fetched first, then 0.
constexpr int kPrimaryRollover = 1;
constexpr int kSecondaryRollover = 0;

void hash_part(SHA512_CTX &ctx, const uint8_t *part, uint32_t size) noexcept {
    // The pointer of an empty part is not used, so it may be null.
    if (size != 0) {
        SHA512Update(&ctx, part, size);
    }
}

} // namespace

extern "C" {

cs_status cs_verify_key_signature_with_key(const code_sign_key_record *record, const rsa_public_key *key) {
    if (record == nullptr || key == nullptr) {
        return cs::status::kGeneralFailure;
    }
    uint8_t digest[SHA512_DIGEST_LENGTH_BYTES];
    SHA512_CTX ctx;
    SHA512Init(&ctx);
    // The order is part of the digest: ptr1's bytes must be hashed before ptr2's.
    hash_part(ctx, record->ptr1, record->size1);
    hash_part(ctx, record->ptr2, record->size2);
    SHA512Final(digest, &ctx);

    if (cs_debug_key != 0) {
        cs_debug_print(CS_DEBUG_KEY, "\nHash for the key is");
        print_hash(digest, sizeof digest);
    }
    // Nonzero means a match here, the opposite of cs_status, where 0 is success.
    if (rsalib_signature_verify(key, digest, sizeof digest, nullptr, record->key_signature,
                                record->key_signature_size) != 0) {
        cs_debug_print(CS_DEBUG_KEY, "\nkey signature verification passed");
        return cs::status::kOk;
    }
    cs_debug_print(CS_DEBUG_KEY, "\nkey signature verification failed");
    return cs::status::kKeyIntegrityFailure;
}

cs_status cs_verify_key_signature(const code_sign_key_record *record) {
    if (record == nullptr) {
        return cs::status::kGeneralFailure;
    }
    if (record->key_signature_size != kKeySignatureSize) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key signature length(%d), Expecting (%d)",
                       static_cast<int>(record->key_signature_size), static_cast<int>(kKeySignatureSize));
        return cs::status::kKeyBadSignatureLength;
    }

    rsa_public_key *fetched = nullptr;
    if (cs_get_rollover_public_key(&fetched, kPrimaryRollover) != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nError getting rollover key from the platform");
        return cs::status::kRolloverKeyError;
    }
    // Owns the fetched key from here on, so no return path has to release it.
    cs::HeapPtr<rsa_public_key> rollover(fetched);
    const cs_status primary = cs_verify_key_signature_with_key(record, rollover.get());
    rollover.reset();
    // Any primary status other than kOk leads to the second attempt, not just an integrity
    // failure.
    if (primary == cs::status::kOk || !cs::platform_sec_rollover_key_supported()) {
        return primary;
    }

    // Still holds the address of the key just released, so it is cleared before reuse.
    fetched = nullptr;
    // A failed fetch here replaces the primary's status with kRolloverKeyError.
    if (cs_get_rollover_public_key(&fetched, kSecondaryRollover) != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\nError getting secondary rollover                           key from the platform");
        return cs::status::kRolloverKeyError;
    }
    const cs::HeapPtr<rsa_public_key> secondary(fetched);
    return cs_verify_key_signature_with_key(record, secondary.get());
}

} // extern "C"
