// Filling an rsa_public_key from a parsed key record of either version.
#include <codesign/diag.h>
#include <codesign/verify.h>

#include <cstring>

#include "common/status_codes.hpp"

namespace {

// The exponent field of both record versions is four bytes wide.
constexpr int kPublicExponentSize = 4;

} // namespace

extern "C" {

// Copies the exponent and modulus of record into key, which must hold modulus_size modulus bytes.
cs_status code_sign_populate_rsa_public_key(rsa_public_key *key, const code_sign_key_record *record) {
    if (record == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Cannot have null key record", __func__);
        return cs::status::kInvalidPublicKey;
    }
    key->pub_exp = record->pub_exp;
    key->modulus_len = record->modulus_size;
    if (record->modulus_size != 0) {
        std::memcpy(key->modulus, record->modulus, record->modulus_size);
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:Mod size: %d, pub_exp: 0x%x, size of pub_exp: %d", __func__,
                   static_cast<int>(key->modulus_len), key->pub_exp, kPublicExponentSize);
    return cs::status::kOk;
}

// Copies the exponent and public key of record into key, which must hold public_key_size bytes.
cs_status code_sign_populate_rsa_public_key_v2(rsa_public_key *key, const code_sign_key_record_v2 *record) {
    if (record == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Cannot have null key record", __func__);
        return cs::status::kInvalidPublicKey;
    }
    key->pub_exp = record->pub_exp;
    key->modulus_len = record->public_key_size;
    if (record->public_key_size != 0) {
        std::memcpy(key->modulus, record->public_key, record->public_key_size);
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\ncs populate RSA public Key: Mod size: %d, pub_exp: 0x%x, size of pub_exp: %d\n",
                   static_cast<int>(key->modulus_len), key->pub_exp, kPublicExponentSize);
    return cs::status::kOk;
}

} // extern "C"
