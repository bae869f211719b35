// SPDX-License-Identifier: Apache-2.0
// Verification of an envelope's signature against key storage: the primary (or, for rollover
// images, the revocation) storage first, then the backup storage, with the key-version report.
#include <codesign/diag.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"
#include "verify/key_storage_buffer.hpp"
#include "common/key_versions.hpp"

namespace {

// Runs one walk with the walker that fits the record version, asked anew on each call. max_version
// is passed by reference so that the primary and backup passes add to the same maximum.
cs_status run_pass(const code_sign_envelope_ &env, const uint8_t *digest, uint8_t &max_version,
                   cs::verify::KeyStorageBuffer &storage, uint32_t operation_type, int verbose) {
    if (cs::verify::use_v2_records(operation_type)) {
        return code_sign_verify_signature_internal_v2(&env, digest, &max_version, storage.bytes.get(),
                                                      storage.walk_size(), operation_type, verbose);
    }
    return code_sign_verify_signature_internal(&env, digest, &max_version, storage.bytes.get(), storage.walk_size(),
                                               operation_type, verbose);
}

// Notices (never statuses) when the image and the device keys differ in key version.
void report_key_versions(const char *fn, uint8_t envelope_version, uint8_t max_version, int verbose) {
    // Equal versions produce no notice. With envelope version '2' and newest key '1' the device
    // keys are reported as older; the other way round, the image key is. verbose gates only the
    // cs_errmsg call, not the debug line.
    if (envelope_version > max_version) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\n%s: envelope key version (%c), is higher than any keys in the key storage. version (%c)", fn,
                       envelope_version, max_version);
        if (verbose != 0) {
            cs_errmsg(cs::status::kDeviceKeysOlder, nullptr, nullptr);
        }
    } else if (envelope_version < max_version) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\n%s: Software key version (%c), is lower than the keys in key storage (%c). Upgrade the "
                       "software to key version %c",
                       fn, envelope_version, max_version, max_version);
        if (verbose != 0) {
            cs_errmsg(cs::status::kImageKeyOlder, nullptr, nullptr);
        }
    }
}

} // namespace

extern "C" {

// Returns kOk as soon as the first storage verifies the signature. Otherwise a rollover image
// stops with that storage's status, while any other image goes on to the backup storage, whose
// result replaces the first one. env is dereferenced at once and must not be null.
cs_status code_sign_verify_signature(const code_sign_envelope_ *env, const uint8_t *digest, uint32_t operation_type,
                                     int verbose) {
    // Starting value for both walks. It stays as it is when no record has a newer version, and the
    // report then compares the envelope with it.
    uint8_t max_version = cs::key_version::kFirst;
    const bool rollover = env->key_type == CS_KEY_TYPE_ROLLOVER;
    const uint32_t primary_type = rollover ? CS_KEY_STORAGE_REVOCATION : CS_KEY_STORAGE_PRIMARY;
    const bool software = (operation_type & CS_OP_SOFTWARE_KEYS) != 0;
    if (software) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Reading the keys from software, operation: %d/%x\n",
                       static_cast<int>(operation_type), operation_type);
    } else {
        cs_debug_print(CS_DEBUG_VERBOSE, "Reading the keys from platform, operation: %d/%x\n",
                       static_cast<int>(operation_type), operation_type);
    }

    {
        // The block ends this buffer's life before the backup is fetched, so the two are not held
        // together.
        cs::verify::KeyStorageBuffer primary;
        const cs_status fetched = primary.fetch(primary_type, software);
        if (fetched == cs::status::kOk) {
            const cs_status status = run_pass(*env, digest, max_version, primary, operation_type, verbose);
            primary.bytes.reset();
            // Success here returns without the key-version report, which is made only after a
            // backup pass.
            if (status == cs::status::kOk) {
                cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Digital signature successfully validated", __func__);
                return cs::status::kOk;
            }
            if (rollover) {
                cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Digital signature verification failed for revocation image: %d",
                               __func__, static_cast<int>(status));
                return status;
            }
        } else {
            // For images other than rollover ones a failed fetch is only logged, and the backup
            // keys still get their chance.
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to get platform key record buffer", __func__);
            // A rollover-signed image is only ever checked against the revocation storage.
            if (rollover) return fetched;
        }
    }

    cs_debug_print(CS_DEBUG_VERBOSE,
                   "\n%s: Could not verify signature with Primary keys.  Proceed to verify with backup keys.", __func__);
    cs::verify::KeyStorageBuffer backup;
    // The backup is fetched from the platform even when CS_OP_SOFTWARE_KEYS is set. run_pass still
    // sees that flag in operation_type and then picks the version-1 walker.
    if (const cs_status fetched = backup.fetch(CS_KEY_STORAGE_BACKUP, false); fetched != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to get platform key record buffer", __func__);
        return fetched;
    }
    const cs_status status = run_pass(*env, digest, max_version, backup, operation_type, verbose);
    backup.bytes.reset();
    // Made whether or not the backup pass succeeded, and it never alters status. max_version
    // covers both passes: '3' from primary and '2' from backup compares the envelope with '3'.
    report_key_versions(__func__, env->key_version, max_version, verbose);
    return status;
}

} // extern "C"
