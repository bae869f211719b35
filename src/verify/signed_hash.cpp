// SPDX-License-Identifier: Apache-2.0
// Verification of a base64 RSA signature over a caller's SHA-512 hash, against the primary key
// storage and then the backup storage. There is no envelope, so any key type will do and a
// product name given by the caller selects the keys. One pass over a storage tries every record
// that parses, uses RSA, has a valid key version, belongs to the product asked for and, where
// its version carries one (version 1), has a valid key signature. A record of the rollover type
// is exempt from the key signature only when it is one of the device's rollover keys.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <climits>
#include <cstring>

#include "common/algorithm_ids.hpp"
#include "common/alloc.hpp"
#include "common/key_versions.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record.hpp"
#include "verify/device_rollover_keys.hpp"
#include "verify/hash_lines.hpp"
#include "verify/key_storage_buffer.hpp"
#include "verify/public_key_slot.hpp"

namespace {

namespace cv = cs::verify;

// Reads key_buffer only; raises *max_version to the newest key version among the records tried.
// software_keys: the device's rollover keys come from the built-in revocation storage.
cs_status signed_hash_pass(int record_version, const uint8_t *signature, int signature_length, const uint8_t *hash,
                           uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size, int verbose,
                           const char *product_name, bool software_keys) {
    namespace status = cs::status;
    // Tested while the size is still signed: cast to unsigned, a size of -1 would become
    // 4294967295 and the loop would walk far outside the buffer.
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d",
                       static_cast<int>(status::kNoKeysOfType));
        return status::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    // One slot serves the whole pass: it lives outside the loop and is reserved again for each
    // record that gets as far as the signature check.
    cv::PublicKeySlot slot;
    uint8_t embedded[cv::kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    // Holds the reason the pass reports if no key verifies. It starts as "no keys", so a storage
    // whose records all belong to other products still returns kNoKeysOfType.
    cs_status last = status::kNoKeysOfType;
    int count = 0;
    cv::DeviceRolloverKeys rollover_keys(software_keys);

    // Nothing in the loop body moves list_offset directly; it changes only through parse, so
    // progress past a record, good or bad, rests on that call.
    while (list_offset < size) {
        cs_process_suspend();
        cs::keys::KeyRecord record(record_version);
        const cs_status r = record.parse(&cursor, &list_offset, size);
        // Three outcomes are told apart: kKeyRecordNotFound is neither counted nor remembered,
        // kKeyBadType is counted but leaves last alone, and any other failure is counted and
        // becomes the reason in last.
        if (r != status::kOk) {
            if (r != status::kKeyRecordNotFound) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to parse the key record #%d. (%d)%s", count,
                               static_cast<int>(r), code_sign_decode_error_string(r));
                if (r != status::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\nkey_count: %d last parser ret: %d", count, static_cast<int>(r));
            continue;
        }
        const cs::keys::KeyView &rec = record.view();
        // This comes before the modulus size is read and the key populated, so a record for
        // another algorithm never reaches the RSA check.
        if (rec.algorithm != cs::algorithm::kRsa) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid Key RSA Algorithm. (0x%x). Expecting (0x%x)", rec.algorithm,
                           cs::algorithm::kRsa);
            last = status::kKeyUnknownSignatureAlgorithm;
            continue;
        }
        if (!cs::key_version::valid(rec.key_version)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key rec key version %x", rec.key_version);
            last = status::kKeyBadVersion;
            continue;
        }
        // A null product name accepts keys of every product. A mismatch leaves last as it was, so
        // passing over another product's key does not hide the reason an earlier record was turned
        // down.
        if (product_name != nullptr && !rec.product_matches(product_name)) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record product name does not match ");
            continue;
        }
        // record.v1() is used only inside this branch. A rollover-type record that the device does
        // not hold takes the else path and must pass the key signature check like any other type.
        if (rec.has_key_signature()) {
            if (rec.key_type == CS_KEY_TYPE_ROLLOVER && rollover_keys.holds(*record.v1())) {
                cs_debug_print(CS_DEBUG_KEY, "\nKey record is the device's rollover key");
            } else {
                cs_debug_print(CS_DEBUG_KEY, "\nVerifying the key signature");
                // A key whose own signature fails is dropped here, before it can raise
                // *max_version or be tried against the caller's hash.
                if (const cs_status s = cs_verify_key_signature(record.v1()); s != status::kOk) {
                    cs_debug_print(CS_DEBUG_ERRORS, "\nError verifying the key signature");
                    last = s;
                    continue;
                }
            }
        }
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            record.dump();
        }
        // The maximum is raised before the signature is checked, so it also covers keys that turn
        // out not to match. Records dropped by the tests above do not count towards it.
        if (rec.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record version %c is higher than max key version %c",
                           rec.key_version, *max_version);
            *max_version = rec.key_version;
        }
        rsa_public_key *key = slot.reserve(rec.modulus_size);
        // Running out of memory ends the pass at once, without trying the records that remain.
        if (key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to malloc %d bytes.",
                           static_cast<int>(cv::PublicKeySlot::bytes_for(rec.modulus_size)));
            return status::kNoMemoryForVerification;
        }
        cv::populate(key, record);
        // rsalib reports success as nonzero, the reverse of cs_status, where kOk means success.
        // The first key that verifies ends the walk, and embedded is printed only in that case.
        if (rsalib_signature_verify(key, hash, cv::kSha512Length, embedded, signature,
                                    static_cast<uint32_t>(signature_length)) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n: Signature verification passed with key# %d.", count);
            cs_debug_print(CS_DEBUG_VERBOSE, "\nDigital signature successfully validated");
            if (verbose != 0) {
                cv::print_embedded_hash(embedded, cv::Output::Trace);
            }
            return status::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\nSignature verification failed for key# %d.", count);
        // Here kOk means "a usable key was tried and did not match", not success. With one such
        // record in the storage, the loop ends with last at kOk and the test below turns it into
        // kVerificationFailure.
        last = status::kOk;
    }

    if (last == status::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to validate digital signature");
        return status::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d", static_cast<int>(last));
    return last;
}

// Picks the record layout from the operation type and runs one pass over a fetched storage.
// max_version is a reference to the caller's variable, so the value carries over from one storage
// to the next.
cs_status run_pass(const uint8_t *signature, int signature_length, const uint8_t *hash, uint8_t &max_version,
                   cv::KeyStorageBuffer &storage, uint32_t operation_type, int verbose, const char *product_name) {
    if (cv::use_v2_records(operation_type)) {
        return code_sign_verify_rsa_signature_internal_v2(signature, signature_length, hash, &max_version,
                                                          storage.bytes.get(), storage.walk_size(), verbose,
                                                          product_name);
    }
    // The device's rollover keys are read as image verification reads them for this operation.
    const bool software = (operation_type & CS_OP_SOFTWARE_KEYS) != 0;
    return signed_hash_pass(1, signature, signature_length, hash, &max_version, storage.bytes.get(),
                            storage.walk_size(), verbose, product_name, software);
}

} // namespace

extern "C" {

// Decodes the signature, tries the primary storage and turns to the backup if that pass does not
// succeed. A null argument or an empty text gives kGeneralFailure, while text that does not decode
// gives kBadCallerArgument.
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
    // Called without an output buffer, the decoder only supplies the byte count for the
    // allocation; the second call writes the bytes. An n of 0 skips the call and ends in the
    // failure below.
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
    // The decoder gets the address of this copy, so signature keeps the start of its allocation
    // whatever happens to the pointer.
    uint8_t *cursor = signature.get();
    const int signature_length = rvl_map_from_base64(signature_base64, n, &cursor);

    uint8_t max_version = cs::key_version::kFirst;
    const bool software = (operation_type & CS_OP_SOFTWARE_KEYS) != 0;
    // One pass over a storage, released before the next: the fetch's failure, or 0 with the
    // pass's result in status.
    cs_status status = cs::status::kOk;
    // Two results leave this lambda: the return value says whether the storage could be fetched,
    // and the captured status says how the pass over it went. Callers must test the first before
    // they read the second.
    const auto pass = [&](uint32_t storage_type, bool from_software) {
        cv::KeyStorageBuffer storage;
        if (const cs_status fetched = storage.fetch(storage_type, from_software); fetched != cs::status::kOk) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to get platform key record buffer");
            return fetched;
        }
        status = run_pass(signature.get(), signature_length, hash, max_version, storage, operation_type, verbose,
                          product_name);
        return cs::status::kOk;
    };
    // A primary storage that cannot be fetched ends the verification here; the backup is read only
    // after a primary pass that ran and failed.
    if (const cs_status fetched = pass(CS_KEY_STORAGE_PRIMARY, software); fetched != cs::status::kOk) {
        return fetched;
    }
    // Any failed pass leads to the backup, one without suitable keys included. The second pass
    // overwrites status: if the primary gives kVerificationFailure and the backup kNoKeysOfType,
    // the caller gets kNoKeysOfType.
    if (status != cs::status::kOk) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "\nCould not verify signature with Primary keys.  Proceed to verify with backup keys.");
        // The backup is fetched with from_software false whatever the operation type says; the
        // flag still reaches the rollover keys through run_pass.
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

// Walks version 1 records in a buffer the caller supplies, with software_keys fixed to false.
cs_status code_sign_verify_rsa_signature_internal(const uint8_t *signature, int signature_length, const uint8_t *hash,
                                                  uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                                  int verbose, const char *product_name) {
    return signed_hash_pass(1, signature, signature_length, hash, max_version, key_buffer, key_buffer_size, verbose,
                            product_name, false);
}

// The version 2 counterpart, which run_pass also calls when the operation type selects these
// records.
cs_status code_sign_verify_rsa_signature_internal_v2(const uint8_t *signature, int signature_length,
                                                     const uint8_t *hash, uint8_t *max_version, uint8_t *key_buffer,
                                                     int32_t key_buffer_size, int verbose, const char *product_name) {
    return signed_hash_pass(2, signature, signature_length, hash, max_version, key_buffer, key_buffer_size, verbose,
                            product_name, false);
}

} // extern "C"
