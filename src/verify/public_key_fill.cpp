// SPDX-License-Identifier: Apache-2.0
// Filling an rsa_public_key from a parsed key record of either version.
#include <codesign/diag.h>
#include <codesign/verify.h>

#include <cstring>

#include "common/status_codes.hpp"

namespace {

// The exponent field of both record versions is four bytes wide.
constexpr int kPublicExponentSize = 4;

// False, reported as fn's, when there is no record to copy from.
bool record_present(const char *fn, const void *record) {
    if (record == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Cannot have null key record", fn);
        return false;
    }
    return true;
}

// Copies the exponent and modulus_size bytes of modulus into key.
void fill_key(rsa_public_key *key, uint32_t pub_exp, const uint8_t *modulus, uint16_t modulus_size) {
    key->pub_exp = pub_exp;
    key->modulus_len = modulus_size;
    if (modulus_size != 0) {
        std::memcpy(key->modulus(), modulus, modulus_size);
    }
}

} // namespace

extern "C" {

// Copies the exponent and modulus of record into key, which must hold modulus_size modulus bytes.
cs_status code_sign_populate_rsa_public_key(rsa_public_key *key, const code_sign_key_record *record) {
    if (!record_present(__func__, record)) {
        return cs::status::kInvalidPublicKey;
    }
    fill_key(key, record->pub_exp, record->modulus, record->modulus_size);
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:Mod size: %d, pub_exp: 0x%x, size of pub_exp: %d", __func__,
                   static_cast<int>(key->modulus_len), key->pub_exp, kPublicExponentSize);
    return cs::status::kOk;
}

// Copies the exponent and public key of record into key, which must hold public_key_size bytes.
cs_status code_sign_populate_rsa_public_key_v2(rsa_public_key *key, const code_sign_key_record_v2 *record) {
    if (!record_present(__func__, record)) {
        return cs::status::kInvalidPublicKey;
    }
    fill_key(key, record->pub_exp, record->public_key, record->public_key_size);
    cs_debug_print(CS_DEBUG_VERBOSE, "\ncs populate RSA public Key: Mod size: %d, pub_exp: 0x%x, size of pub_exp: %d\n",
                   static_cast<int>(key->modulus_len), key->pub_exp, kPublicExponentSize);
    return cs::status::kOk;
}

} // extern "C"
