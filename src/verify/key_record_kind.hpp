// The two key record versions a key walk reads, as one interface: the record type, its parsers,
// its dump and the key it fills. A walk is written once over KeyRecordV1 or KeyRecordV2.
#pragma once

#include <codesign/crypto.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cs::verify {

// Bytes of a record's product name compared with the product asked for.
inline constexpr std::size_t kProductNameCompared = 75;

struct KeyRecordV1 {
    using Record = code_sign_key_record;
    // Records other than rollover keys carry a key signature checked before the key is used.
    static constexpr bool kHasKeySignature = true;

    static void cleanup(Record *rec) noexcept { code_sign_cleanup_key_record(rec); }
    static cs_status parse(uint8_t **cursor, Record *rec, uint32_t *list_offset, uint32_t size) noexcept {
        return code_sign_parse_key_record(cursor, rec, list_offset, size);
    }
    static cs_status parse_and_verify(uint8_t **cursor, Record *rec, uint32_t key_type, uint32_t *list_offset,
                                      uint32_t size) noexcept {
        return code_sign_parse_and_verify_key_record(cursor, rec, key_type, list_offset, size);
    }
    static void dump(const Record *rec) noexcept { dump_key_record_info(rec); }
    static void populate(rsa_public_key *key, const Record *rec) noexcept {
        static_cast<void>(code_sign_populate_rsa_public_key(key, rec));
    }
    static uint8_t algorithm(const Record &rec) noexcept { return rec.sig_algo; }
    static uint16_t modulus_size(const Record &rec) noexcept { return rec.modulus_size; }
    // A record without a product name matches no product.
    static bool product_matches(const Record &rec, const char *product_name) noexcept {
        return rec.product_name != nullptr &&
               std::strncmp(rec.product_name, product_name, kProductNameCompared) == 0;
    }
};

struct KeyRecordV2 {
    using Record = code_sign_key_record_v2;
    static constexpr bool kHasKeySignature = false;

    static void cleanup(Record *rec) noexcept { code_sign_cleanup_key_record_v2(rec); }
    static cs_status parse(uint8_t **cursor, Record *rec, uint32_t *list_offset, uint32_t size) noexcept {
        return code_sign_parse_key_record_v2(cursor, rec, list_offset, size);
    }
    static cs_status parse_and_verify(uint8_t **cursor, Record *rec, uint32_t key_type, uint32_t *list_offset,
                                      uint32_t size) noexcept {
        return code_sign_parse_and_verify_key_record_v2(cursor, rec, key_type, list_offset, size);
    }
    static void dump(const Record *rec) noexcept { dump_key_record_info_v2(rec); }
    static void populate(rsa_public_key *key, const Record *rec) noexcept {
        static_cast<void>(code_sign_populate_rsa_public_key_v2(key, rec));
    }
    static uint8_t algorithm(const Record &rec) noexcept { return rec.key_algo; }
    static uint16_t modulus_size(const Record &rec) noexcept { return rec.public_key_size; }
    static bool product_matches(const Record &rec, const char *product_name) noexcept {
        return std::strncmp(rec.product_name, product_name, kProductNameCompared) == 0;
    }
};

// A parsed record of either version, released when it goes out of scope.
template <class Kind> struct ScopedKeyRecord {
    typename Kind::Record rec{};
    ScopedKeyRecord() = default;
    ScopedKeyRecord(const ScopedKeyRecord &) = delete;
    ScopedKeyRecord &operator=(const ScopedKeyRecord &) = delete;
    ~ScopedKeyRecord() { Kind::cleanup(&rec); }
};

} // namespace cs::verify
