// SPDX-License-Identifier: Apache-2.0
// Verification of a base64 RSA signature over a caller's SHA-512 hash, against the primary
// key storage and then the backup storage. There is no envelope, so any key type will do and
// a product name given by the caller selects the keys.
#include <codesign/diag.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <climits>
#include <cstring>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "verify/hash_signature_walk.hpp"
#include "verify/key_storage_buffer.hpp"
#include "common/key_versions.hpp"

namespace {

cs_status run_pass(const uint8_t *signature, int signature_length, const uint8_t *hash, uint8_t &max_version,
                   cs::verify::KeyStorageBuffer &storage, uint32_t operation_type, int verbose,
                   const char *product_name) {
    if (cs::verify::use_v2_records(operation_type)) {
        return code_sign_verify_rsa_signature_internal_v2(signature, signature_length, hash, &max_version,
                                                          storage.bytes.get(), storage.walk_size(), verbose,
                                                          product_name);
    }
    // The device's rollover keys are read as image verification reads them for this operation.
    const bool software = (operation_type & CS_OP_SOFTWARE_KEYS) != 0;
    return cs::verify::hash_signature_walk<cs::keys::KeyRecordV1>(signature, signature_length, hash, &max_version,
                                                                    storage.bytes.get(), storage.walk_size(), verbose,
                                                                    product_name, software);
}

} // namespace

extern "C" {

// hash is 64 bytes; product_name may be null (every product's keys are tried).
cs_status code_sign_verify_hash_signature(const char *signature_base64, const uint8_t *hash, int verbose,
                                          const char *product_name, uint32_t operation_type) {
    if (signature_base64 == nullptr || hash == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n Invalid input parameters");
        return cs::status::kGeneralFailure;
    }
    const size_t text_length = std::strlen(signature_base64);
    if (text_length == 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n Error determining size of signature");
        return cs::status::kGeneralFailure;
    }
    // A text too long for the decoder's length argument cannot be a signature.
    const int n = text_length > INT_MAX ? 0 : static_cast<int>(text_length);
    const int decoded = n > 0 ? rvl_map_from_base64(signature_base64, n, nullptr) : 0;
    if (decoded < 1) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nBase64 verification: Convertion from Base64 failed");
        return cs::status::kBadCallerArgument;
    }
    auto signature = cs::alloc_as<uint8_t>(static_cast<size_t>(decoded));
    if (!signature) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nBase64 verification: Unable to malloc %d bytes.", decoded);
        return cs::status::kNoMemoryForVerification;
    }
    uint8_t *cursor = signature.get();
    const int signature_length = rvl_map_from_base64(signature_base64, n, &cursor);

    uint8_t max_version = cs::key_version::kFirst;
    const bool software = (operation_type & CS_OP_SOFTWARE_KEYS) != 0;
    // One pass over a storage, released before the next: the fetch's failure, or 0 with the
    // pass's result in status.
    cs_status status = cs::status::kOk;
    const auto pass = [&](uint32_t storage_type, bool from_software) {
        cs::verify::KeyStorageBuffer storage;
        if (const cs_status fetched = storage.fetch(storage_type, from_software); fetched != cs::status::kOk) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to get platform key record buffer");
            return fetched;
        }
        status = run_pass(signature.get(), signature_length, hash, max_version, storage, operation_type, verbose,
                          product_name);
        return cs::status::kOk;
    };
    if (const cs_status fetched = pass(CS_KEY_STORAGE_PRIMARY, software); fetched != cs::status::kOk) {
        return fetched;
    }
    if (status != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\nCould not verify signature with Primary keys.  Proceed to verify with backup keys.");
        if (const cs_status fetched = pass(CS_KEY_STORAGE_BACKUP, false); fetched != cs::status::kOk) {
            return fetched;
        }
        if (status != cs::status::kOk) {
            return status;
        }
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nDigital signature successfully validated");
    return cs::status::kOk;
}

} // extern "C"
