// SPDX-License-Identifier: Apache-2.0
// One walk over a key storage buffer looking for the key that made an envelope's signature.
// Traits is a key record kind (keys/key_record_kind.hpp) that also says how the walk reports each
// step, how it reserves the key it fills and which records' algorithms it accepts.
#pragma once

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"
#include "verify/hash_lines.hpp"
#include "keys/key_record_kind.hpp"
#include "verify/public_key_slot.hpp"
#include "verify/signature_in_use.hpp"

namespace cs::verify {

// name is the exported function's name, for the traits whose messages carry it.
// Reads key_buffer only; raises *max_version to the newest key version of a usable record.
template <class Traits>
cs_status signature_walk(const char *name, const code_sign_envelope_ *env, const uint8_t *digest,
                         uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size, uint32_t operation_type,
                         int verbose) {
    if (key_buffer_size <= 0) {
        Traits::report_empty_storage(name, cs::status::kNoKeysOfType);
        return cs::status::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    const SignatureInUse signature = signature_in_use(*env);
    PublicKeySlot slot;
    uint8_t embedded[kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    cs_status last = cs::status::kNoKeysOfType;
    bool tried = false;
    int count = 0;

    while (list_offset < size) {
        cs_process_suspend();
        cs::keys::ScopedKeyRecord<Traits> record;
        const cs_status r = Traits::parse_and_verify(&cursor, &record.rec, env->key_type, &list_offset, size);
        if (r != cs::status::kOk) {
            if (r != cs::status::kKeyRecordNotFound) {
                ++count;
                Traits::report_parse_failure(name, count, r);
                if (r != cs::status::kKeyBadType) {
                    last = r;
                }
            }
            Traits::report_parser_result(name, count, r);
            continue;
        }
        const typename Traits::Record &rec = record.rec;
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            Traits::dump(&rec);
        }
        if (!Traits::accepts_algorithm(rec, count)) {
            last = cs::status::kOk;
            continue;
        }
        if (rec.key_version > *max_version) {
            Traits::report_newer_version(name, rec.key_version, *max_version);
            *max_version = rec.key_version;
        }
        Traits::report_versions(name, rec.key_version, env->key_version);
        if (rec.key_version != env->key_version) {
            Traits::report_version_mismatch(name, rec.key_version, env->key_version);
            last = cs::status::kKeyVersionMismatch;
            continue;
        }
        rsa_public_key *key = Traits::reserve(slot, Traits::modulus_size(rec));
        if (key == nullptr) {
            Traits::report_no_memory(name, PublicKeySlot::bytes_for(Traits::modulus_size(rec)));
            return cs::status::kNoMemoryForVerification;
        }
        populate(key, &rec);
        if (rsalib_signature_verify(key, digest, kSha512Length, embedded, signature.bytes, signature.length) != 0) {
            Traits::report_passed(name, count);
            if (verbose != 0) {
                print_embedded_hash(embedded, output_for(operation_type));
            }
            return cs::status::kOk;
        }
        Traits::report_key_failed(name, count);
        last = cs::status::kOk;
        tried = true;
    }

    if (tried || last == cs::status::kOk) {
        Traits::report_failed(name);
        return cs::status::kVerificationFailure;
    }
    Traits::report_no_suitable_key(name, last);
    return last;
}

} // namespace cs::verify
