// SPDX-License-Identifier: Apache-2.0
// One walk over a key storage buffer of version-2 records (the hardware key source), looking
// for the key that made an envelope's signature. Only RSA records are tried, each into a key
// cleared first; the messages carry fixed prefixes.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <cstddef>

#include "verify/signature_walk.hpp"
#include "common/algorithm_ids.hpp"

namespace {

// The walk's hooks for version 2: the RSA-only check, the cleared key, and its own messages with
// their fixed prefixes. Alike in shape with SignatureWalkV1's on purpose (see there).
struct SignatureWalkV2 : cs::keys::KeyRecordV2 {
    static bool accepts_algorithm(const Record &rec, int count) noexcept {
        if (rec.key_algo == cs::algorithm::kRsa) {
            return true;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\nKey #: %d Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x)\n", count,
                       rec.key_algo, cs::algorithm::kRsa);
        return false;
    }
    static rsa_public_key *reserve(cs::verify::PublicKeySlot &slot, std::size_t modulus_length) noexcept {
        return slot.reserve_zeroed(modulus_length);
    }

    static void report_empty_storage(const char *, cs_status s) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: No suitable keys found in the key storage. %d\n",
                       static_cast<int>(s));
    }
    static void report_parse_failure(const char *, int count, cs_status r) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: Failed to parse the key record #%d. (%d)%s\n", count,
                       static_cast<int>(r), code_sign_decode_error_string(r));
    }
    static void report_parser_result(const char *, int count, cs_status r) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: key_count: %d last parser ret: %d\n", count,
                       static_cast<int>(r));
    }
    static void report_newer_version(const char *, uint8_t key_version, uint8_t max_version) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\ncs verify signature V2: Key record version %c is higher than max key version %c\n",
                       key_version, max_version);
    }
    static void report_versions(const char *, uint8_t key_version, uint8_t envelope_version) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\ncs verify signature V2: Key version: %c, Envelope version: %c\n",
                       key_version, envelope_version);
    }
    static void report_version_mismatch(const char *, uint8_t key_version, uint8_t envelope_version) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\ncs verify signature V2: Key record key version %c does not match envelope key version %c\n",
                       key_version, envelope_version);
    }
    static void report_no_memory(const char *, std::size_t bytes) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify signature V2: Unable to malloc %d bytes.\n",
                       static_cast<int>(bytes));
    }
    static void report_passed(const char *, int count) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\ncs parse V2: Signature verification passed with key# %d.\n", count);
        cs_debug_print(CS_DEBUG_VERBOSE, "\ncs parse V2: Digital signature successfully validated\n");
    }
    static void report_key_failed(const char *, int count) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs parse V2: Signature verification failed for key# %d.\n", count);
    }
    static void report_failed(const char *) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nVerify signature V2: Failed to validate digital signature\n");
    }
    static void report_no_suitable_key(const char *, cs_status last) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nVerify signature V2: No suitable keys found in the key storage. %d\n",
                       static_cast<int>(last));
    }
};

} // namespace

extern "C" {

// The version-2 twin of code_sign_verify_signature_internal: the same walk over this file's traits.
// Reads key_buffer only; raises *max_version to the newest key version of a usable RSA record.
cs_status code_sign_verify_signature_internal_v2(const code_sign_envelope_ *env, const uint8_t *digest,
                                                 uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                                 uint32_t operation_type, int verbose) {
    return cs::verify::signature_walk<SignatureWalkV2>(__func__, env, digest, max_version, key_buffer,
                                                       key_buffer_size, operation_type, verbose);
}

} // extern "C"
