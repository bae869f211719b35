// The rollover public key: the first record of the rollover key storage (revocation storage,
// or secondary rollover storage) turned into an rsa_public_key. Under the Sorrel source the
// storage holds version-2 records.
#include <codesign/crypto.h>
#include <codesign/diag.h>
#include <codesign/keys.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

#include <cstring>
#include <span>

namespace {

constexpr uint8_t kAlgorithmRsa = 1;

// What the fetch needs from each record version.
struct RecordV1 {
    using Record = code_sign_key_record;
    static cs_status parse(uint8_t **cursor, Record *r, uint32_t *offset, uint32_t size) noexcept {
        return code_sign_parse_key_record(cursor, r, offset, size);
    }
    static void cleanup(Record *r) noexcept { code_sign_cleanup_key_record(r); }
    static void dump(const Record *r) noexcept { dump_key_record_info(r); }
    // A version-1 rollover storage may also hold a production key as its anchor.
    static bool accepted_type(const Record &r) noexcept {
        return r.key_type == CS_KEY_TYPE_PRODUCTION || r.key_type == CS_KEY_TYPE_ROLLOVER;
    }
    static uint8_t algorithm(const Record &r) noexcept { return r.sig_algo; }
    static uint32_t exponent(const Record &r) noexcept { return r.pub_exp; }
    static bool modulus(const Record &r, std::span<const uint8_t> &out) noexcept {
        if (r.modulus == nullptr && r.modulus_size != 0) {
            return false;
        }
        out = std::span<const uint8_t>(r.modulus, r.modulus_size);
        return true;
    }
};

struct RecordV2 {
    using Record = code_sign_key_record_v2;
    static cs_status parse(uint8_t **cursor, Record *r, uint32_t *offset, uint32_t size) noexcept {
        return code_sign_parse_key_record_v2(cursor, r, offset, size);
    }
    static void cleanup(Record *r) noexcept { code_sign_cleanup_key_record_v2(r); }
    static void dump(const Record *r) noexcept { dump_key_record_info_v2(r); }
    static bool accepted_type(const Record &r) noexcept { return r.key_type == CS_KEY_TYPE_ROLLOVER; }
    static uint8_t algorithm(const Record &r) noexcept { return r.key_algo; }
    static uint32_t exponent(const Record &r) noexcept { return r.pub_exp; }
    // The modulus lies inline; a size beyond the inline area is not a record the parser hands out.
    static bool modulus(const Record &r, std::span<const uint8_t> &out) noexcept {
        const std::span<const uint8_t> area(r.public_key);
        if (r.public_key_size > area.size()) {
            return false;
        }
        out = area.first(r.public_key_size);
        return true;
    }
};

// Releases a parsed record with its version's cleanup when the fetch leaves.
template <typename V> class ParsedRecord {
public:
    ParsedRecord() noexcept = default;
    ~ParsedRecord() { V::cleanup(&record_); }
    ParsedRecord(const ParsedRecord &) = delete;
    ParsedRecord &operator=(const ParsedRecord &) = delete;
    typename V::Record *get() noexcept { return &record_; }

private:
    typename V::Record record_{};
};

template <typename V> cs_status rollover_key_from(uint8_t *storage, uint32_t size, rsa_public_key **key) noexcept {
    ParsedRecord<V> parsed;
    typename V::Record &record = *parsed.get();
    uint8_t *cursor = storage;
    uint32_t list_offset = 0;
    if (const cs_status status = V::parse(&cursor, &record, &list_offset, size); status != CS_STATUS_SUCCESS) {
        return status;
    }
    if (!V::accepted_type(record)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid key type (0x%x). Expecting (0x%x)",
                       static_cast<unsigned>(record.key_type), static_cast<unsigned>(CS_KEY_TYPE_ROLLOVER));
        return cs::status::kKeyBadType;
    }
    if (V::algorithm(record) != kAlgorithmRsa) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nInvalid Key RSA Algorithm. (0x%x). Expecting (0x%x)",
                       static_cast<unsigned>(V::algorithm(record)), static_cast<unsigned>(kAlgorithmRsa));
        return cs::status::kKeyUnknownSignatureAlgorithm;
    }
    if (cs_debug_key != 0) {
        cs_debug_print(CS_DEBUG_KEY, "\nRollover Key");
        V::dump(&record);
    }

    std::span<const uint8_t> modulus;
    if (!V::modulus(record, modulus)) {
        return cs::status::kKeyBadLength;
    }
    cs::HeapPtr<rsa_public_key> public_key = cs::alloc_as<rsa_public_key>(sizeof(rsa_public_key) + modulus.size());
    if (!public_key) {
        return cs::status::kNoMemory;
    }
    public_key->pub_exp = V::exponent(record);
    public_key->modulus_len = static_cast<uint32_t>(modulus.size());
    if (!modulus.empty()) {
        std::memcpy(public_key->modulus, modulus.data(), modulus.size());
    }
    *key = public_key.release();
    return CS_STATUS_SUCCESS;
}

} // namespace

extern "C" {

// On 0 the caller owns *key (release with free()); on failure *key is null.
cs_status cs_get_rollover_public_key(rsa_public_key **key, int primary) {
    if (key == nullptr) {
        return cs::status::kGeneralFailure;
    }
    *key = nullptr;
    uint8_t *fetched = nullptr;
    uint32_t size = 0;
    const cs_status got = primary != 0 ? code_sign_get_rollover_key_record_buffer(&fetched, &size)
                                       : code_sign_get_sec_rollover_key_record_buffer(&fetched, &size);
    if (got != CS_STATUS_SUCCESS) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nUnable to get platform rollover key record buffer");
        return got;
    }
    const cs::HeapPtr<uint8_t> storage(fetched);
    cs_debug_print(CS_DEBUG_KEY, "\nrollover key buffer size: %d \n", static_cast<int>(size));
    if (cs_is_sorrel_keys() == 1) {
        return rollover_key_from<RecordV2>(storage.get(), size, key);
    }
    return rollover_key_from<RecordV1>(storage.get(), size, key);
}

} // extern "C"
