// SPDX-License-Identifier: Apache-2.0
// The two key record versions as one interface for the code that walks key storages
// (verification, rollover key lookup, the key storage report): the record type, its parsers,
// release and dump, and its fields by meaning. A walk is written once over KeyRecordV1 or
// KeyRecordV2.
#pragma once

#include <codesign/keys.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "keys/key_record_tags.hpp"

namespace cs::keys {

// Bytes of a record's product name compared with the product asked for.
inline constexpr std::size_t kProductNameCompared = 75;

// One struct per version with the same members, each over its own record's fields. The two
// are alike by design: each member only maps the shared name onto that version's field, tag or
// function, and the walks that use them are the code written once.
struct KeyRecordV1 {
    using Record = code_sign_key_record;
    static constexpr int kVersion = 1;
    // Records other than rollover keys carry a key signature checked before the key is used.
    static constexpr bool kHasKeySignature = true;
    // The tags of the fields the key storage report shows.
    static constexpr std::uint8_t kKeyTypeTag = v1::kKeyType;
    static constexpr std::uint8_t kAlgorithmTag = v1::kSigAlgo;
    static constexpr std::uint8_t kModulusTag = v1::kModulus;
    static constexpr std::uint8_t kExponentTag = v1::kPublicExponent;
    static constexpr std::uint8_t kKeyVersionTag = v1::kKeyVersion;
    static constexpr std::uint8_t kProductNameTag = v1::kProductName;

    static void cleanup(Record *rec) noexcept { code_sign_cleanup_key_record(rec); }
    static cs_status parse(uint8_t **cursor, Record *rec, uint32_t *list_offset, uint32_t size) noexcept {
        return code_sign_parse_key_record(cursor, rec, list_offset, size);
    }
    static cs_status parse_and_verify(uint8_t **cursor, Record *rec, uint32_t key_type, uint32_t *list_offset,
                                      uint32_t size) noexcept {
        return code_sign_parse_and_verify_key_record(cursor, rec, key_type, list_offset, size);
    }
    static void dump(const Record *rec) noexcept { dump_key_record_info(rec); }
    static uint8_t algorithm(const Record &rec) noexcept { return rec.sig_algo; }
    static uint16_t modulus_size(const Record &rec) noexcept { return rec.modulus_size; }
    // The modulus bytes; false for a size without an array, which no parse hands out.
    static bool modulus(const Record &rec, std::span<const uint8_t> &out) noexcept {
        if (rec.modulus == nullptr && rec.modulus_size != 0) {
            return false;
        }
        out = std::span<const uint8_t>(rec.modulus, rec.modulus_size);
        return true;
    }
    // Null when the record has none.
    static const char *product_name(const Record &rec) noexcept { return rec.product_name; }
    // A record without a product name matches no product.
    static bool product_matches(const Record &rec, const char *product_name) noexcept {
        return rec.product_name != nullptr &&
               std::strncmp(rec.product_name, product_name, kProductNameCompared) == 0;
    }
    // A version-1 rollover storage may also hold a production key as its anchor.
    static bool is_rollover_anchor(const Record &rec) noexcept {
        return rec.key_type == CS_KEY_TYPE_PRODUCTION || rec.key_type == CS_KEY_TYPE_ROLLOVER;
    }
};

// The version-2 members, one for one with KeyRecordV1's (alike by design, as said above).
struct KeyRecordV2 {
    using Record = code_sign_key_record_v2;
    static constexpr int kVersion = 2;
    static constexpr bool kHasKeySignature = false;
    static constexpr std::uint8_t kKeyTypeTag = v2::kKeyType;
    static constexpr std::uint8_t kAlgorithmTag = v2::kKeyAlgorithm;
    static constexpr std::uint8_t kModulusTag = v2::kModulus;
    static constexpr std::uint8_t kExponentTag = v2::kPublicExponent;
    static constexpr std::uint8_t kKeyVersionTag = v2::kKeyVersion;
    static constexpr std::uint8_t kProductNameTag = v2::kProductName;

    static void cleanup(Record *rec) noexcept { code_sign_cleanup_key_record_v2(rec); }
    static cs_status parse(uint8_t **cursor, Record *rec, uint32_t *list_offset, uint32_t size) noexcept {
        return code_sign_parse_key_record_v2(cursor, rec, list_offset, size);
    }
    static cs_status parse_and_verify(uint8_t **cursor, Record *rec, uint32_t key_type, uint32_t *list_offset,
                                      uint32_t size) noexcept {
        return code_sign_parse_and_verify_key_record_v2(cursor, rec, key_type, list_offset, size);
    }
    static void dump(const Record *rec) noexcept { dump_key_record_info_v2(rec); }
    static uint8_t algorithm(const Record &rec) noexcept { return rec.key_algo; }
    static uint16_t modulus_size(const Record &rec) noexcept { return rec.public_key_size; }
    // The modulus lies inline; a size beyond the inline area is not a record the parser hands out.
    static bool modulus(const Record &rec, std::span<const uint8_t> &out) noexcept {
        const std::span<const uint8_t> area(rec.public_key);
        if (rec.public_key_size > area.size()) {
            return false;
        }
        out = area.first(rec.public_key_size);
        return true;
    }
    static const char *product_name(const Record &rec) noexcept { return rec.product_name; }
    static bool product_matches(const Record &rec, const char *product_name) noexcept {
        return std::strncmp(rec.product_name, product_name, kProductNameCompared) == 0;
    }
    static bool is_rollover_anchor(const Record &rec) noexcept { return rec.key_type == CS_KEY_TYPE_ROLLOVER; }
};

// A parsed record of either version, released when it goes out of scope.
template <class Kind> struct ScopedKeyRecord {
    typename Kind::Record rec{};
    ScopedKeyRecord() = default;
    ScopedKeyRecord(const ScopedKeyRecord &) = delete;
    ScopedKeyRecord &operator=(const ScopedKeyRecord &) = delete;
    ~ScopedKeyRecord() { Kind::cleanup(&rec); }
};

} // namespace cs::keys
