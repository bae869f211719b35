// One walk over a key storage buffer of version-2 records (the hardware key source) for a
// signed hash. Version-2 records carry no key signature the library checks.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <cstring>

#include "common/status_codes.hpp"
#include "verify/hash_lines.hpp"
#include "verify/public_key_slot.hpp"

namespace {

namespace st = cs::status;

constexpr uint8_t kAlgoRsa = 1;
constexpr size_t kProductNameCompared = 75;

struct RecordV2 {
    code_sign_key_record_v2 rec{};
    RecordV2() = default;
    RecordV2(const RecordV2 &) = delete;
    RecordV2 &operator=(const RecordV2 &) = delete;
    ~RecordV2() { code_sign_cleanup_key_record_v2(&rec); }
};

bool valid_key_version(uint8_t version) noexcept { return version >= 'A' && version <= 'Z'; }

} // namespace

extern "C" {

// Reads key_buffer only; raises *max_version to the newest key version among the records tried.
cs_status code_sign_verify_rsa_signature_internal_v2(const uint8_t *signature, int signature_length,
                                                     const uint8_t *hash, uint8_t *max_version, uint8_t *key_buffer,
                                                     int32_t key_buffer_size, int verbose, const char *product_name) {
    if (key_buffer_size <= 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d",
                       static_cast<int>(st::kNoKeysOfType));
        return st::kNoKeysOfType;
    }
    const auto size = static_cast<uint32_t>(key_buffer_size);
    cs::verify::PublicKeySlot slot;
    uint8_t embedded[cs::verify::kSha512Length] = {};
    uint8_t *cursor = key_buffer;
    uint32_t list_offset = 0;
    cs_status last = st::kNoKeysOfType;
    int count = 0;

    while (list_offset < size) {
        cs_process_suspend();
        RecordV2 record;
        const cs_status r = code_sign_parse_key_record_v2(&cursor, &record.rec, &list_offset, size);
        if (r != st::kOk) {
            if (r != st::kKeyUnknownTag) {
                ++count;
                cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to parse the key record #%d. (%d)%s", count,
                               static_cast<int>(r), code_sign_decode_error_string(r));
                if (r != st::kKeyBadType) {
                    last = r;
                }
            }
            cs_debug_print(CS_DEBUG_ERRORS, "\nkey_count: %d last parser ret: %d", count, static_cast<int>(r));
            continue;
        }
        const code_sign_key_record_v2 &rec = record.rec;
        if (rec.key_algo != kAlgoRsa) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid Key RSA Algorithm. (0x%x). Expecting (0x%x)", rec.key_algo,
                           kAlgoRsa);
            last = st::kKeyUnknownSignatureAlgorithm;
            continue;
        }
        if (!valid_key_version(rec.key_version)) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key rec key version %x", rec.key_version);
            last = st::kKeyBadVersion;
            continue;
        }
        if (product_name != nullptr && std::strncmp(rec.product_name, product_name, kProductNameCompared) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record product name does not match ");
            continue;
        }
        ++count;
        if (cs_debug_verbose != 0) {
            cs_printf_trace("\nKey # %d", count);
            dump_key_record_info_v2(&rec);
        }
        if (rec.key_version > *max_version) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\nKey record version %c is higher than max key version %c",
                           rec.key_version, *max_version);
            *max_version = rec.key_version;
        }
        rsa_public_key *key = slot.reserve(rec.public_key_size);
        if (key == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to malloc %d bytes.",
                           static_cast<int>(cs::verify::PublicKeySlot::bytes_for(rec.public_key_size)));
            return st::kNoMemory17;
        }
        static_cast<void>(code_sign_populate_rsa_public_key_v2(key, &rec));
        if (rsalib_signature_verify(key, hash, cs::verify::kSha512Length, embedded, signature,
                                    static_cast<uint32_t>(signature_length)) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "\n: Signature verification passed with key# %d.", count);
            cs_debug_print(CS_DEBUG_VERBOSE, "\nDigital signature successfully validated");
            if (verbose != 0) {
                cs::verify::print_embedded_hash(embedded, cs::verify::Output::Trace);
            }
            return st::kOk;
        }
        cs_debug_print(CS_DEBUG_ERRORS, "\nSignature verification failed for key# %d.", count);
        last = st::kOk;
    }

    if (last == st::kOk) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFailed to validate digital signature");
        return st::kVerificationFailure;
    }
    cs_debug_print(CS_DEBUG_ERRORS, "\nNo suitable keys found in the key storage. %d", static_cast<int>(last));
    return last;
}

} // extern "C"
