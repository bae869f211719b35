// SPDX-License-Identifier: Apache-2.0
// The key storage report: every public key record of the primary, revocation and backup
// storages as a numbered block, then one summary line when storages hold no usable key.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/keys.h>
#include <codesign/status.h>

#include "commands/report_blocks.hpp"
#include "common/algorithm_ids.hpp"
#include "common/alloc.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record.hpp"
#include "keys/key_record_tags.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>

namespace {

using namespace cs::report;

constexpr std::uint32_t kStorageTypes = 5; // Primary .. Secondary Rollover
constexpr std::uint32_t kStoragesRead = 3; // Image and Secondary Rollover are not shown
constexpr std::size_t kTextBuffer = 129;
constexpr std::uint8_t kLastKeyType = 3;
constexpr int kSorrelKeys = 1;

// Rows of the error message templates (code_sign_decode_error_msg_string) this report prints.
// Numbers of a fixed table, like the tag enumerations they resemble in shape only.
enum ErrorMsg : std::uint32_t {
    kNoValidKeys = 8,
    kNoProductionOrSpecial = 9,
    kNoneInPrimary = 10,
    kNoneInBackup = 11,
    kNoRollover = 12,
};

// Tab-led rows of 16 "%02x:" bytes, the last byte without a colon. A present modulus always has
// its first byte to show: the record keeps a zero byte after the value.
void print_hex_dump(const std::uint8_t *bytes, std::size_t n) noexcept {
    if (n < 2) {
        std::printf("\n\t%02x", bytes != nullptr ? bytes[0] : 0u);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 16 == 0) std::printf("\n\t");
        std::printf(i + 1 < n ? "%02x:" : "%02x", bytes[i]);
    }
}

void print_key_block(const cs::keys::KeyView &key, unsigned number, std::uint32_t storage, const char *reporter) noexcept {
    const char *const tail = key.version == 2 ? " \n" : "";
    char text[kTextBuffer];
    std::snprintf(text, sizeof text, "Public Key #%d Information", number);
    std::printf("\n%s\n", text);
    for (std::size_t i = std::strlen(text); i > 0; --i) std::putchar('-');
    std::putchar('\n');

    std::printf("%s", label(kKeyType));
    if (!key.present.key_type) {
        std::printf("%s%s", not_present, tail);
    } else {
        if (key.key_type <= kLastKeyType) {
            std::printf("%s", code_sign_get_key_string(key.key_type));
        } else {
            std::printf("%s Key type (0x%x)%s", code_sign_get_key_string(key.key_type),
                        static_cast<unsigned>(key.key_type), tail);
        }
        std::printf("  (%s)%s", code_sign_decode_key_storage_type_string(storage), tail);
    }

    std::printf("\n%s", label(kPublicKeyAlgorithm));
    if (!key.present.algorithm) {
        std::printf("%s", not_present);
    } else if (key.algorithm == cs::algorithm::kRsa) {
        std::printf("%s", label(kRsa));
    } else if (key.algorithm == cs::algorithm::kLdwm) {
        std::printf("%s", label(kLdwm));
    } else {
        std::printf("Unknown algorithm (0x%x)%s", static_cast<unsigned>(key.algorithm), tail);
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Signature algorithm : 0x%x,expecting : 0x%x",
                       reporter, static_cast<unsigned>(key.algorithm), static_cast<unsigned>(cs::algorithm::kRsa));
    }

    const bool ldwm_key = key.version == 2 && key.algorithm == cs::algorithm::kLdwm;
    if (key.version == 2) {
        std::snprintf(text, sizeof text, "%s (%d bytes)   :", ldwm_key ? "Public Key Value" : "Modulus",
                      static_cast<int>(key.modulus.size()));
    } else {
        std::snprintf(text, sizeof text, "Modulus (%d bytes)   :", static_cast<int>(key.modulus.size()));
    }
    std::printf("\n%s", text);
    if (key.present.modulus) {
        print_hex_dump(key.modulus.data(), key.modulus.size());
    } else {
        std::printf("%s", not_present);
    }

    if (!ldwm_key) {
        std::snprintf(text, sizeof text, "Exponent (%d bytes)   : ", static_cast<int>(key.exponent_size));
        std::printf("\n%s", text);
        if (key.present.exponent) {
            std::printf("%02x", key.exponent);
        } else {
            std::printf("%s", not_present);
        }
    }

    std::printf("\n%s", label(kKeyRecordVersion));
    if (!key.present.key_version) {
        std::printf("%s", not_present);
    } else if (std::isalpha(key.key_version)) {
        std::printf("%c", key.key_version);
    } else {
        std::printf("Unknown key version (0x%x)", static_cast<unsigned>(key.key_version));
    }

    if (cs::keys::has_tag(cs_get_key_bitfield_val(), cs::keys::v1::kProductName)) {
        std::printf("\n%s%s", label(kProductName), (key.present.product_name && key.product_name != nullptr) ? key.product_name : not_present);
    }
    std::putchar('\n');
}

// Prints a message template that takes no arguments: "%%" is one percent sign.
void print_template(const char *text) noexcept {
    for (const char *p = text; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') ++p;
        std::putchar(*p);
    }
}

// Parses the record at the cursor and prints its block when it parses (missing tags included);
// true when a block was printed.
bool show_record(int record_version, std::uint8_t *&cursor, std::uint32_t &list_offset, std::uint32_t size, cs_status &status,
                 std::uint32_t storage, unsigned &next_number, const char *reporter) noexcept {
    cs::keys::KeyRecord record(record_version);
    status = record.parse(&cursor, &list_offset, size);
    if (status == cs::status::kKeyRecordNotFound) {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "Reached End of key storage");
    } else if (status == cs::status::kOk || status == cs::status::kKeyMissingTags) {
        print_key_block(record.view(), next_number++, storage, reporter);
        return true;
    } else {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error : Unable to parse key record (%s)",
                       code_sign_decode_error_string(status));
    }
    return false;
}

// Walks one storage buffer and prints a block for every record that parses. Returns the number
// of blocks printed.
unsigned show_storage_keys(std::uint8_t *buffer, std::uint32_t size, std::uint32_t storage, unsigned &next_number,
                           const char *reporter) noexcept {
    std::uint8_t *cursor = buffer;
    std::uint32_t list_offset = 0;
    unsigned printed = 0;
    // A source may hand out no buffer with a size: there is nothing to walk then.
    const std::uint32_t walk_size = buffer != nullptr ? size : 0;
    while (list_offset < walk_size) {
        const std::uint32_t before = list_offset;
        cs_status status = 0;
        bool shown = false;
        if (cs_is_sorrel_keys() == kSorrelKeys) {
            cs_debug_print(CS_DEBUG_VERBOSE, "show authen keys command(): VERSION 2 Sorrel Keys\n");
            shown = show_record(2, cursor, list_offset, walk_size, status, storage, next_number,
                                                       reporter);
        } else {
            shown = show_record(1, cursor, list_offset, walk_size, status, storage, next_number,
                                                       reporter);
        }
        printed += shown ? 1 : 0;
        // The end of the storage, or a parser that could not move on: the walk is over.
        if (status == cs::status::kKeyRecordNotFound || list_offset <= before) break;
    }
    return printed;
}

void print_summary(const bool (&empty)[kStoragesRead]) noexcept {
    const bool primary = empty[CS_KEY_STORAGE_PRIMARY];
    const bool revocation = empty[CS_KEY_STORAGE_REVOCATION];
    const bool backup = empty[CS_KEY_STORAGE_BACKUP];
    std::putchar('\n');
    if (primary && revocation && backup) {
        print_template(code_sign_decode_error_msg_string(kNoValidKeys));
    } else if (primary && backup) {
        print_template(code_sign_decode_error_msg_string(kNoProductionOrSpecial));
    } else if (primary) {
        print_template(code_sign_decode_error_msg_string(kNoneInPrimary));
    } else if (backup) {
        // Hardware-anchored keys have no backup storage.
        if (cs_is_sorrel_keys() == 0) print_template(code_sign_decode_error_msg_string(kNoneInBackup));
    } else if (revocation) {
        print_template(code_sign_decode_error_msg_string(kNoRollover));
    }
}

} // namespace

extern "C" {

void code_sign_show_software_authenticity_keys_command(void) {
    unsigned next_number = 1;
    bool empty[kStoragesRead] = {};
    for (std::uint32_t storage = 0; storage < kStorageTypes; ++storage) {
        const char *storage_name = code_sign_decode_key_storage_type_string(storage);
        cs_debug_print(CS_DEBUG_VERBOSE, "\nGetting key record buffer for storage %d\n", static_cast<int>(storage));
        std::uint8_t *raw = nullptr;
        std::uint32_t size = 0;
        if (storage < kStoragesRead) {
            if (const cs_status status = code_sign_get_platform_key_record_buffer(&raw, &size, storage); status != 0) {
                // An unreadable storage is reported on the debug class only and counts as holding keys.
                cs_debug_print(CS_DEBUG_SHOW_CMD,
                               "\n%%Error : Unable to retrieve the platform key record buffer (%s) for %s",
                               code_sign_decode_error_string(status), storage_name);
                continue;
            }
        }
        const cs::HeapPtr<std::uint8_t> buffer(raw);
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Debug : show authen keys command( ) platform buffer size : %d for %s\n",
                       static_cast<int>(size), storage_name);
        const unsigned printed = show_storage_keys(buffer.get(), size, storage, next_number, __func__);
        if (storage < kStoragesRead && printed == 0) empty[storage] = true;
    }
    print_summary(empty);
}

} // extern "C"
