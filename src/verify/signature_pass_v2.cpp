// One walk over a key storage buffer of version-2 records (the hardware key source), looking
// for the key that made an envelope's signature.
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

constexpr uint8_t kAlgoRsa = 1;

struct RecordV2 {
    code_sign_key_record_v2 rec{};
    RecordV2() = default;
    RecordV2(const RecordV2 &) = delete;
    RecordV2 &operator=(const RecordV2 &) = delete;
    ~RecordV2() { code_sign_cleanup_key_record_v2(&rec); }
};

} // namespace

extern "C" {

// Reads key_buffer only; raises *max_version to the newest key version of a usable RSA record.
cs_status code_sign_verify_signature_internal_v2(const code_sign_envelope_ *env, const uint8_t *digest,
                                                 uint8_t *max_version, uint8_t *key_buffer, int32_t key_buffer_size,
                                                 uint32_t operation_type, int verbose) {
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: No suitable keys found in the key storage. %d\n",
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
        RecordV2 record;
        const cs_status r =
            code_sign_parse_and_verify_key_record_v2(&cursor, &record.rec, env->key_type, &list_offset, size);
        if (r != st::kOk) {
            if (r != st::kKeyUnknownTag) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: Failed to parse the key record #%d. (%d)%s\n",
                               count, static_cast<int>(r), code_sign_decode_error_string(r));
                if (r != st::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify parser V2: key_count: %d last parser ret: %d\n", count,
                           static_cast<int>(r));
            continue;
        }
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            dump_key_record_info_v2(&record.rec);
        }
        if (record.rec.key_algo != kAlgoRsa) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nKey #: %d Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x)\n", count,
                           record.rec.key_algo, kAlgoRsa);
            last = st::kOk;
            continue;
        }
        if (record.rec.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE,
                           "\ncs verify signature V2: Key record version %c is higher than max key version %c\n",
                           record.rec.key_version, *max_version);
            *max_version = record.rec.key_version;
        }
        cs_debug_print(CS_DEBUG_VERBOSE, "\ncs verify signature V2: Key version: %c, Envelope version: %c\n",
                       record.rec.key_version, env->key_version);
        if (record.rec.key_version != env->key_version) {
            cs_debug_print(CS_DEBUG_ERRORS,
                           "\ncs verify signature V2: Key record key version %c does not match envelope key version %c\n",
                           record.rec.key_version, env->key_version);
            last = st::kKeyVersionMismatch;
            continue;
        }
        rsa_public_key *key = slot.reserve_zeroed(record.rec.public_key_size);
        if (key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\ncs verify signature V2: Unable to malloc %d bytes.\n",
                           static_cast<int>(cs::verify::PublicKeySlot::bytes_for(record.rec.public_key_size)));
            return st::kNoMemory17;
        }
        static_cast<void>(code_sign_populate_rsa_public_key_v2(key, &record.rec));
        if (rsalib_signature_verify(key, digest, cs::verify::kSha512Length, embedded, signature.bytes,
                                    signature.length) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\ncs parse V2: Signature verification passed with key# %d.\n", count);
            cs_debug_print(CS_DEBUG_VERBOSE, "\ncs parse V2: Digital signature successfully validated\n");
            if (verbose != 0) {
                cs::verify::print_embedded_hash(embedded, cs::verify::output_for(operation_type));
            }
            return st::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\ncs parse V2: Signature verification failed for key# %d.\n", count);
        last = st::kOk;
        tried = true;
    }

    if (tried || last == st::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nVerify signature V2: Failed to validate digital signature\n");
        return st::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\nVerify signature V2: No suitable keys found in the key storage. %d\n",
                   static_cast<int>(last));
    return last;
}

} // extern "C"
