// SPDX-License-Identifier: Apache-2.0
// A key record of either version as the walks over key storages read it (the signature and
// signed-hash passes, the rollover key lookup, the key storage report): parsed once at a cursor
// into the version's own record, then read through one plain view of its fields.
#pragma once

#include <codesign/keys.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace cs::keys {

// Bytes of a record's product name compared with the product asked for.
inline constexpr std::size_t kProductNameCompared = 75;

// The fields of a parsed record by meaning, whichever its version.
struct KeyView {
    int version = 1; // of the record: 1 or 2
    std::uint8_t key_type = 0;
    std::uint8_t algorithm = 0;
    std::uint8_t key_version = 0;
    std::uint16_t modulus_size = 0;         // as recorded
    std::span<const std::uint8_t> modulus;  // its bytes; empty when they cannot be read (see modulus_readable)
    bool modulus_readable = true;           // false for a size without its bytes, which no parse hands out
    std::uint32_t exponent = 0;
    std::uint16_t exponent_size = 0;
    const char *product_name = nullptr;     // null when the record has none
    std::uint64_t key_id = 0;               // version 2 only
    // The signed range of the record, in two parts (the key signature covers them).
    std::span<const std::uint8_t> signed_first, signed_second;
    // Which of the fields a report shows were present in the record.
    struct Present {
        bool key_type, algorithm, modulus, exponent, key_version, product_name;
    } present{};

    // A record without a product name matches no product.
    [[nodiscard]] bool product_matches(const char *product) const noexcept;
    // A rollover storage's anchor: of the rollover type, or in version 1 also a production key.
    [[nodiscard]] bool is_rollover_anchor() const noexcept;
    // Version-1 records other than rollover keys carry a key signature checked before use.
    [[nodiscard]] bool has_key_signature() const noexcept { return version == 1; }
};

// One record parsed from a storage buffer of the given version, released when it goes out of
// scope. The view is valid after a parse that returned 0 or (for parse) kKeyMissingTags.
class KeyRecord {
public:
    explicit KeyRecord(int version) noexcept : version_(version) {
        if (version_ == 2) {
            v2_ = code_sign_key_record_v2{};
        } else {
            v1_ = code_sign_key_record{};
        }
    }
    KeyRecord(const KeyRecord &) = delete;
    KeyRecord &operator=(const KeyRecord &) = delete;
    ~KeyRecord();

    // The record at *cursor (the version's parser; cursor and list_offset move past it).
    cs_status parse(std::uint8_t **cursor, std::uint32_t *list_offset, std::uint32_t size) noexcept;
    // The same with the checks of a record that verifies signatures of key_type.
    cs_status parse_and_verify(std::uint8_t **cursor, std::uint32_t key_type, std::uint32_t *list_offset,
                               std::uint32_t size) noexcept;

    [[nodiscard]] const KeyView &view() const noexcept { return view_; }
    [[nodiscard]] int version() const noexcept { return version_; }
    // The version's own record: v1() for version 1, v2() for version 2 (null for the other).
    [[nodiscard]] const code_sign_key_record *v1() const noexcept { return version_ == 1 ? &v1_ : nullptr; }
    [[nodiscard]] const code_sign_key_record_v2 *v2() const noexcept { return version_ == 2 ? &v2_ : nullptr; }
    // Prints the record's block (dump_key_record_info or its version-2 form).
    void dump() const noexcept;

private:
    cs_status read(cs_status parsed) noexcept;

    int version_;
    union { // the version's record only: a walk makes one for every record it reads
        code_sign_key_record v1_;
        code_sign_key_record_v2 v2_;
    };
    KeyView view_{};
};

} // namespace cs::keys
