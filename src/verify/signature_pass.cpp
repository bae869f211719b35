// SPDX-License-Identifier: Apache-2.0
// One pass over a key storage buffer looking for the key that made an envelope's signature, for
// records of either version. What differs between the versions is in one table: the prefixes
// of the report lines (version 1 names the exported function), which records are tried (version
// 2: RSA only) and whether the key is cleared before each use.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <cstddef>

#include "common/algorithm_ids.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record.hpp"
#include "verify/hash_lines.hpp"
#include "verify/public_key_slot.hpp"
#include "verify/signature_in_use.hpp"

namespace {

struct PassWording {
    int version;
    // The prefixes of the parser's, the key's, the check's and the outcome's lines (null: the
    // exported function's name), and what ends every line.
    const char *parser, *signature, *check, *outcome;
    const char *tail;
    bool rsa_only;   // a record of another algorithm is passed over (reported)
    bool zeroed_key; // the key is cleared before each record is copied into it
};

constexpr PassWording kVersion1{1, nullptr, nullptr, nullptr, nullptr, "", false, false};
constexpr PassWording kVersion2{2,      "cs verify parser V2", "cs verify signature V2", "cs parse V2",
                                "Verify signature V2", "\n", true, true};

struct Prefixes {
    const char *parser, *signature, *check, *outcome, *tail;
};

Prefixes prefixes(const PassWording &w, const char *name) noexcept {
    const auto or_name = [name](const char *p) { return p != nullptr ? p : name; };
    return {or_name(w.parser), or_name(w.signature), or_name(w.check), or_name(w.outcome), w.tail};
}

// Reads key_buffer only; raises *max_version to the newest key version of a usable record.
cs_status signature_pass(const PassWording &w, const char *name, const code_sign_envelope_ *env,
                         const uint8_t *digest, uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                         uint32_t operation_type, int verbose) {
    namespace status = cs::status;
    const Prefixes p = prefixes(w, name);
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: No suitable keys found in the key storage. %d%s", p.parser,
                       static_cast<int>(status::kNoKeysOfType), p.tail);
        return status::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    const cs::verify::SignatureInUse signature = cs::verify::signature_in_use(*env);
    cs::verify::PublicKeySlot slot;
    uint8_t embedded[cs::verify::kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    cs_status last = status::kNoKeysOfType;
    bool tried = false;
    int count = 0;

    while (list_offset < size) {
        cs_process_suspend();
        cs::keys::KeyRecord record(w.version);
        const cs_status r = record.parse_and_verify(&cursor, env->key_type, &list_offset, size);
        if (r != status::kOk) {
            if (r != status::kKeyRecordNotFound) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the key record #%d. (%d)%s%s", p.parser,
                               count, static_cast<int>(r), code_sign_decode_error_string(r), p.tail);
                if (r != status::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: key_count: %d last parser ret: %d%s", p.parser, count,
                           static_cast<int>(r), p.tail);
            continue;
        }
        const cs::keys::KeyView &key = record.view();
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            record.dump();
        }
        if (w.rsa_only && key.algorithm != cs::algorithm::kRsa) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nKey #: %d Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x)\n",
                           count, key.algorithm, cs::algorithm::kRsa);
            last = status::kOk;
            continue;
        }
        if (key.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key record version %c is higher than max key version %c%s",
                           p.signature, key.key_version, *max_version, p.tail);
            *max_version = key.key_version;
        }
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key version: %c, Envelope version: %c%s", p.signature,
                       key.key_version, env->key_version, p.tail);
        if (key.key_version != env->key_version) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Key record key version %c does not match envelope key version %c%s",
                           p.signature, key.key_version, env->key_version, p.tail);
            last = status::kKeyVersionMismatch;
            continue;
        }
        rsa_public_key *public_key = w.zeroed_key ? slot.reserve_zeroed(key.modulus_size) : slot.reserve(key.modulus_size);
        if (public_key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.%s", p.signature,
                           static_cast<int>(cs::verify::PublicKeySlot::bytes_for(key.modulus_size)), p.tail);
            return status::kNoMemoryForVerification;
        }
        cs::verify::populate(public_key, record);
        if (rsalib_signature_verify(public_key, digest, cs::verify::kSha512Length, embedded, signature.bytes,
                                    signature.length) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification passed with key# %d.%s", p.check, count,
                           p.tail);
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Digital signature successfully validated%s", p.check, p.tail);
            if (verbose != 0) {
                cs::verify::print_embedded_hash(embedded, cs::verify::output_for(operation_type));
            }
            return status::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature verification failed for key# %d.%s", p.check, count, p.tail);
        last = status::kOk;
        tried = true;
    }

    if (tried || last == status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to validate digital signature%s", p.outcome, p.tail);
        return status::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: No suitable keys found in the key storage. %d%s", p.outcome,
                   static_cast<int>(last), p.tail);
    return last;
}

} // namespace

extern "C" {

cs_status code_sign_verify_signature_internal(const code_sign_envelope_ *env, const uint8_t *digest,
                                              uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                              uint32_t operation_type, int verbose) {
    return signature_pass(kVersion1, __func__, env, digest, max_version, key_buffer, key_buffer_size,
                          operation_type, verbose);
}

cs_status code_sign_verify_signature_internal_v2(const code_sign_envelope_ *env, const uint8_t *digest,
                                                 uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                                 uint32_t operation_type, int verbose) {
    return signature_pass(kVersion2, __func__, env, digest, max_version, key_buffer, key_buffer_size,
                          operation_type, verbose);
}

} // extern "C"
