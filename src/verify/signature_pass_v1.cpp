// SPDX-License-Identifier: Apache-2.0
// One walk over a key storage buffer of version-1 records, looking for the key that made an
// envelope's signature. Its messages carry the exported function's name.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/verify.h>

#include <cstddef>

#include "verify/signature_walk.hpp"

namespace {

// The walk's hooks for version 1. Alike in shape with SignatureWalkV2's on purpose: the walk is
// shared (signature_walk.hpp), and these hooks hold only what differs, each version's own
// messages, which logs and their readers match as they are.
struct SignatureWalkV1 : cs::keys::KeyRecordV1 {
    static bool accepts_algorithm(const Record &, int) noexcept { return true; }
    static rsa_public_key *reserve(cs::verify::PublicKeySlot &slot, std::size_t modulus_length) noexcept {
        return slot.reserve(modulus_length);
    }

    static void report_empty_storage(const char *name, cs_status s) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: No suitable keys found in the key storage. %d", name,
                       static_cast<int>(s));
    }
    static void report_parse_failure(const char *name, int count, cs_status r) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the key record #%d. (%d)%s", name, count,
                       static_cast<int>(r), code_sign_decode_error_string(r));
    }
    static void report_parser_result(const char *name, int count, cs_status r) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: key_count: %d last parser ret: %d", name, count, static_cast<int>(r));
    }
    static void report_newer_version(const char *name, uint8_t key_version, uint8_t max_version) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key record version %c is higher than max key version %c", name,
                       key_version, max_version);
    }
    static void report_versions(const char *name, uint8_t key_version, uint8_t envelope_version) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key version: %c, Envelope version: %c", name, key_version,
                       envelope_version);
    }
    static void report_version_mismatch(const char *name, uint8_t key_version, uint8_t envelope_version) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Key record key version %c does not match envelope key version %c",
                       name, key_version, envelope_version);
    }
    static void report_no_memory(const char *name, std::size_t bytes) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", name, static_cast<int>(bytes));
    }
    static void report_passed(const char *name, int count) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification passed with key# %d.", name, count);
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Digital signature successfully validated", name);
    }
    static void report_key_failed(const char *name, int count) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature verification failed for key# %d.", name, count);
    }
    static void report_failed(const char *name) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to validate digital signature", name);
    }
    static void report_no_suitable_key(const char *name, cs_status last) { report_empty_storage(name, last); }
};

} // namespace

extern "C" {

// Reads key_buffer only; raises *max_version to the newest key version of a usable record.
cs_status code_sign_verify_signature_internal(const code_sign_envelope_ *env, const uint8_t *digest,
                                              uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                              uint32_t operation_type, int verbose) {
    return cs::verify::signature_walk<SignatureWalkV1>(__func__, env, digest, max_version, key_buffer,
                                                       key_buffer_size, operation_type, verbose);
}

} // extern "C"
