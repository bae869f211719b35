// SPDX-License-Identifier: Apache-2.0
// The rollover public key: the first record of the rollover key storage (revocation storage,
// or secondary rollover storage) turned into an rsa_public_key. Under the Sorrel source the
// storage holds version-2 records.
#include <codesign/crypto.h>
#include <codesign/diag.h>
#include <codesign/keys.h>

#include "common/algorithm_ids.hpp"
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record.hpp"

#include <cstring>
#include <span>

namespace {

// Turns one stored key record into a heap-allocated public key that the caller owns.
// cs_get_rollover_public_key chooses the storage and the record version and holds the fetched
// buffer, while rollover_key_from parses a single record at offset 0, checks it and copies the key
// out. Parse result, key type, algorithm and modulus are checked in that order, and the first
// failure decides the status. *key is set only after the last check, so a failure leaves the null
// stored at entry.
cs_status rollover_key_from(int record_version, uint8_t *storage, uint32_t size, rsa_public_key **key) noexcept {
    cs::keys::KeyRecord record(record_version);
    uint8_t *cursor = storage;
    uint32_t list_offset = 0;
    if (const cs_status status = record.parse(&cursor, &list_offset, size); status != cs::status::kOk) {
        return status;
    }
    const cs::keys::KeyView &view = record.view();
    if (!view.is_rollover_anchor()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key type (0x%x). Expecting (0x%x)",
                       static_cast<unsigned>(view.key_type), static_cast<unsigned>(CS_KEY_TYPE_ROLLOVER));
        return cs::status::kKeyBadType;
    }
    if (view.algorithm != cs::algorithm::kRsa) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid Key RSA Algorithm. (0x%x). Expecting (0x%x)",
                       static_cast<unsigned>(view.algorithm), static_cast<unsigned>(cs::algorithm::kRsa));
        return cs::status::kKeyUnknownSignatureAlgorithm;
    }
    if (cs_debug_key != 0) {
        cs_debug_print(CS_DEBUG_KEY, "\nRollover Key");
        record.dump();
    }

    if (!view.modulus_readable) {
        return cs::status::kKeyBadLength;
    }
    const std::span<const uint8_t> modulus = view.modulus;
    // One block holds the struct and the modulus bytes, so a single free() releases both; a
    // 256-byte modulus takes sizeof(rsa_public_key) + 256 bytes.
    cs::HeapPtr<rsa_public_key> public_key = cs::alloc_as<rsa_public_key>(sizeof(rsa_public_key) + modulus.size());
    if (!public_key) {
        return cs::status::kNoMemory;
    }
    public_key->pub_exp = view.exponent;
    public_key->modulus_len = static_cast<uint32_t>(modulus.size());
    // An empty span may have a null data(), which memcpy must not be given even for zero bytes;
    // modulus_len is then 0.
    if (!modulus.empty()) {
        std::memcpy(public_key->modulus(), modulus.data(), modulus.size());
    }
    *key = public_key.release();
    return cs::status::kOk;
}

} // namespace

extern "C" {

// On 0 the caller owns *key (release with free()); on failure *key is null.
cs_status cs_get_rollover_public_key(rsa_public_key **key, int primary) {
    if (key == nullptr) {
        return cs::status::kGeneralFailure;
    }
    *key = nullptr;
    uint8_t *fetched = nullptr;
    uint32_t size = 0;
    const cs_status got = primary != 0 ? code_sign_get_rollover_key_record_buffer(&fetched, &size)
                                       : code_sign_get_sec_rollover_key_record_buffer(&fetched, &size);
    if (got != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to get platform rollover key record buffer");
        return got;
    }
    // Ownership is taken only after a successful fetch. The buffer is freed on return, so the key
    // handed out must not point into it.
    const cs::HeapPtr<uint8_t> storage(fetched);
    cs_debug_print(CS_DEBUG_KEY, "\nrollover key buffer size: %d \n", static_cast<int>(size));
    // Only an answer of exactly 1 selects version 2.
    if (cs_is_sorrel_keys() == 1) {
        return rollover_key_from(2, storage.get(), size, key);
    }
    return rollover_key_from(1, storage.get(), size, key);
}

} // extern "C"
