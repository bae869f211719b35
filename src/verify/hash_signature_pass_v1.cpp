// SPDX-License-Identifier: Apache-2.0
// A signed hash checked against a key storage buffer of version-1 records.
#include <codesign/verify.h>

#include "verify/hash_signature_walk.hpp"

extern "C" {

// Reads key_buffer only; raises *max_version to the newest key version among the records tried.
cs_status code_sign_verify_rsa_signature_internal(const uint8_t *signature, int signature_length, const uint8_t *hash,
                                                  uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                                  int verbose, const char *product_name) {
    return cs::verify::hash_signature_walk<cs::keys::KeyRecordV1>(signature, signature_length, hash, max_version,
                                                                    key_buffer, key_buffer_size, verbose,
                                                                    product_name, false);
}

} // extern "C"
