// One walk over a key storage buffer of version-1 records, looking for the key that made an
// envelope's signature.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include "common/status_codes.hpp"
#include "verify/hash_lines.hpp"
#include "verify/public_key_slot.hpp"
#include "verify/signature_in_use.hpp"

namespace {

namespace st = cs::status;

// Releases a parsed record's arrays when the record goes out of scope.
struct RecordV1 {
    code_sign_key_record rec{};
    RecordV1() = default;
    RecordV1(const RecordV1 &) = delete;
    RecordV1 &operator=(const RecordV1 &) = delete;
    ~RecordV1() { code_sign_cleanup_key_record(&rec); }
};

} // namespace

extern "C" {

// Reads key_buffer only; raises *max_version to the newest key version of a usable record.
cs_status code_sign_verify_signature_internal(const code_sign_envelope_ *env, const uint8_t *digest,
                                              uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                              uint32_t operation_type, int verbose) {
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: No suitable keys found in the key storage. %d", __func__,
                       static_cast<int>(st::kNoKeysOfType));
        return st::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    const cs::verify::SignatureInUse signature = cs::verify::signature_in_use(*env);
    cs::verify::PublicKeySlot slot;
    uint8_t embedded[cs::verify::kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    cs_status last = st::kNoKeysOfType;
    bool tried = false;
    int count = 0;

    while (list_offset < size) {
        cs_process_suspend();
        RecordV1 record;
        const cs_status r =
            code_sign_parse_and_verify_key_record(&cursor, &record.rec, env->key_type, &list_offset, size);
        if (r != st::kOk) {
            if (r != st::kKeyUnknownTag) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the key record #%d. (%d)%s", __func__, count,
                               static_cast<int>(r), code_sign_decode_error_string(r));
                if (r != st::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: key_count: %d last parser ret: %d", __func__, count,
                           static_cast<int>(r));
            continue;
        }
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            dump_key_record_info(&record.rec);
        }
        if (record.rec.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key record version %c is higher than max key version %c", __func__,
                           record.rec.key_version, *max_version);
            *max_version = record.rec.key_version;
        }
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Key version: %c, Envelope version: %c", __func__,
                       record.rec.key_version, env->key_version);
        if (record.rec.key_version != env->key_version) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Key record key version %c does not match envelope key version %c",
                           __func__, record.rec.key_version, env->key_version);
            last = st::kKeyVersionMismatch;
            continue;
        }
        rsa_public_key *key = slot.reserve(record.rec.modulus_size);
        if (key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", __func__,
                           static_cast<int>(cs::verify::PublicKeySlot::bytes_for(record.rec.modulus_size)));
            return st::kNoMemory17;
        }
        static_cast<void>(code_sign_populate_rsa_public_key(key, &record.rec));
        if (rsalib_signature_verify(key, digest, cs::verify::kSha512Length, embedded, signature.bytes,
                                    signature.length) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Signature verification passed with key# %d.", __func__, count);
            cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Digital signature successfully validated", __func__);
            if (verbose != 0) {
                cs::verify::print_embedded_hash(embedded, cs::verify::output_for(operation_type));
            }
            return st::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Signature verification failed for key# %d.", __func__, count);
        last = st::kOk;
        tried = true;
    }

    if (tried || last == st::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to validate digital signature", __func__);
        return st::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: No suitable keys found in the key storage. %d", __func__,
                   static_cast<int>(last));
    return last;
}

} // extern "C"
