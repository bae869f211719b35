// SPDX-License-Identifier: Apache-2.0
// Checking a parsed version-1 key record before it is used for verification: key type,
// algorithm, key version and, unless rollover keys are expected, its own signature.
#include <codesign/diag.h>
#include <codesign/keys.h>

#include "common/status_codes.hpp"
#include "common/algorithm_ids.hpp"
#include "common/key_versions.hpp"

extern "C" {

// The record's arrays stay allocated whatever the result; the caller releases them with
// code_sign_cleanup_key_record.
cs_status code_sign_parse_and_verify_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t key_type,
                                                uint32_t *list_offset, uint32_t size) {
    if (rec == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key Record argument cannot be null", __func__);
        return cs::status::kGeneralFailure;
    }
    const cs_status parsed = code_sign_parse_key_record(cursor, rec, list_offset, size);
    if (parsed != cs::status::kOk) {
        if (parsed != cs::status::kKeyRecordNotFound) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: Failed to parse the key record (%d)%s", __func__,
                           static_cast<int>(parsed), code_sign_decode_error_string(parsed));
        }
        return parsed;
    }

    const auto expected_type = static_cast<uint8_t>(key_type);
    if (rec->key_type != expected_type) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid key type (0x%x). Expecting (0x%x)", __func__,
                       static_cast<unsigned>(rec->key_type), static_cast<unsigned>(expected_type));
        return cs::status::kKeyBadType;
    }
    if (rec->sig_algo != cs::algorithm::kRsa) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x)", __func__,
                       static_cast<unsigned>(rec->sig_algo), static_cast<unsigned>(cs::algorithm::kRsa));
        return cs::status::kKeyUnknownSignatureAlgorithm;
    }
    if (!cs::key_version::valid(rec->key_version)) {
        cs_debug_print(CS_DEBUG_ERRORS, "Invalid key rec key version %x", static_cast<unsigned>(rec->key_version));
        return cs::status::kKeyBadVersion;
    }

    // Rollover records are the anchors other records are checked against.
    if (expected_type == CS_KEY_TYPE_ROLLOVER) {
        cs_debug_print(CS_DEBUG_KEY, "Skipping key verification");
        return cs::status::kOk;
    }
    cs_debug_print(CS_DEBUG_KEY, "Verifying the key signature");
    const cs_status verified = cs_verify_key_signature(rec);
    if (verified != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "Error verifying the key signature");
    }
    return verified;
}

} // extern "C"
