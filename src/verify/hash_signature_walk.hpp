// SPDX-License-Identifier: Apache-2.0
// One walk over a key storage buffer for a signed hash: every record that parses, uses RSA, has
// a valid key version, belongs to the product asked for and, where its version carries one, has
// a valid key signature is tried. A record of the rollover type is exempt from the key signature
// only when it is one of the device's rollover keys.
#pragma once

#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"
#include "verify/device_rollover_keys.hpp"
#include "verify/hash_lines.hpp"
#include "keys/key_record_kind.hpp"
#include "verify/public_key_slot.hpp"
#include "common/algorithm_ids.hpp"
#include "common/key_versions.hpp"

namespace cs::verify {

// Reads key_buffer only; raises *max_version to the newest key version among the records tried.
// software_keys: the device's rollover keys come from the built-in revocation storage.
template <class Kind>
cs_status hash_signature_walk(const uint8_t *signature, int signature_length, const uint8_t *hash,
                              uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size, int verbose,
                              const char *product_name, bool software_keys) {
    // Tested while the size is still signed: a negative size cast to uint32_t would become a huge
    // bound (-1 becomes 4294967295) and the loop would read far past the buffer.
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d",
                       static_cast<int>(cs::status::kNoKeysOfType));
        return cs::status::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    // Lives outside the loop so that one allocation serves the whole walk: after a 512-byte
    // modulus, a 256-byte one reuses the same memory.
    PublicKeySlot slot;
    uint8_t embedded[kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    // Holds the status to return if no key matches. kOk here never means success: it marks that a
    // key was tried and its signature check failed. The latest reason wins, so a failed key
    // followed by a record with a bad version returns kKeyBadVersion.
    cs_status last = cs::status::kNoKeysOfType;
    int count = 0;
    DeviceRolloverKeys rollover_keys(software_keys);

    while (list_offset < size) {
        cs_process_suspend();
        // Declared inside the loop so that each continue or return ends this record's scope before
        // another is parsed.
        cs::keys::ScopedKeyRecord<Kind> record;
        // The loop never moves cursor or list_offset itself. It ends only because the parser
        // advances them, on failures too, since those go straight back to the loop test.
        const cs_status r = Kind::parse(&cursor, &record.rec, &list_offset, size);
        if (r != cs::status::kOk) {
            if (r != cs::status::kKeyRecordNotFound) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to parse the key record #%d. (%d)%s", count,
                               static_cast<int>(r), code_sign_decode_error_string(r));
                // A record of the wrong type is counted and logged but leaves last alone, so a
                // buffer holding nothing else still ends as kNoKeysOfType.
                if (r != cs::status::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\nkey_count: %d last parser ret: %d", count, static_cast<int>(r));
            continue;
        }
        const typename Kind::Record &rec = record.rec;
        if (Kind::algorithm(rec) != cs::algorithm::kRsa) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid Key RSA Algorithm. (0x%x). Expecting (0x%x)",
                           Kind::algorithm(rec), cs::algorithm::kRsa);
            last = cs::status::kKeyUnknownSignatureAlgorithm;
            continue;
        }
        // Comes before the *max_version update below, so an invalid version can never raise it.
        if (!cs::key_version::valid(rec.key_version)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key rec key version %x", rec.key_version);
            last = cs::status::kKeyBadVersion;
            continue;
        }
        // A null product_name accepts every product. A mismatch is no error and leaves last
        // unchanged.
        if (product_name != nullptr && !Kind::product_matches(rec, product_name)) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record product name does not match ");
            continue;
        }
        if constexpr (Kind::kHasKeySignature) {
            // The rollover type alone exempts nothing: a rollover record that the device does not
            // hold still goes through cs_verify_key_signature.
            if (rec.key_type == CS_KEY_TYPE_ROLLOVER && rollover_keys.holds(rec)) {
                cs_debug_print(CS_DEBUG_KEY, "\nKey record is the device's rollover key");
            } else {
                cs_debug_print(CS_DEBUG_KEY, "\nVerifying the key signature");
                if (const cs_status s = cs_verify_key_signature(&rec); s != cs::status::kOk) {
                    cs_debug_print(CS_DEBUG_ERRORS, "\nError verifying the key signature");
                    last = s;
                    continue;
                }
            }
        }
        // Counts parse failures and tried keys but not records skipped by the checks above. One
        // unparsable record, one of another product, then a usable one gives "Key # 2".
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            Kind::dump(&rec);
        }
        // Raised before the signature check, so a key that then fails still counts. The caller
        // must set the starting value.
        if (rec.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record version %c is higher than max key version %c",
                           rec.key_version, *max_version);
            *max_version = rec.key_version;
        }
        // Sized from the same record that populate copies next, as that copy does no bounds check
        // of its own.
        rsa_public_key *key = slot.reserve(Kind::modulus_size(rec));
        if (key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to malloc %d bytes.",
                           static_cast<int>(PublicKeySlot::bytes_for(Kind::modulus_size(rec))));
            return cs::status::kNoMemoryForVerification;
        }
        populate(key, &rec);
        // Nonzero means the signature matched. The first match ends the walk, so later records do
        // not reach *max_version.
        if (rsalib_signature_verify(key, hash, kSha512Length, embedded, signature,
                                    static_cast<uint32_t>(signature_length)) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n: Signature verification passed with key# %d.", count);
            cs_debug_print(CS_DEBUG_VERBOSE, "\nDigital signature successfully validated");
            if (verbose != 0) {
                print_embedded_hash(embedded, Output::Trace);
            }
            return cs::status::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\nSignature verification failed for key# %d.", count);
        last = cs::status::kOk;
    }

    if (last == cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to validate digital signature");
        return cs::status::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d", static_cast<int>(last));
    return last;
}

} // namespace cs::verify
