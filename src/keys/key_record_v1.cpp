// SPDX-License-Identifier: Apache-2.0
// Version-1 key records: the parser that walks a key storage buffer one record at a time, the
// release of a parsed record and the required-tag masks.
//
// On the wire (big-endian): tag 0xAE, key_rec_len L (2 bytes), start magic (4), L bytes of TLVs,
// end magic (4); L + 11 bytes in all. A TLV is tag, 2-byte length and value, except the pad byte
// 0xEB (a run up to the next multiple of 4 from the record's first byte) and tag 3, whose length
// encloses the Modulus and Public Exponent TLVs that follow it.
#include <codesign/diag.h>
#include <codesign/keys.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "common/terminated_copy.hpp"
#include "keys/be_words.hpp"
#include "keys/key_record_frame.hpp"
#include "keys/key_record_tags.hpp"

namespace {

using cs::ByteView;
using namespace cs::keys::v1;

constexpr std::uint32_t kSectorSizeLimit = 0x80000000u;

void debug_words(ByteView bytes) {
    if (cs_debug_key == 0) {
        return;
    }
    cs_debug_print(CS_DEBUG_KEY, "\n");
    cs::keys::for_each_be_word(std::span(bytes.data(), bytes.size()),
                               [](std::uint32_t word) { cs_debug_print(CS_DEBUG_KEY, "%x", word); });
}

// The arrays a record owns while it is being parsed; handed to the record only when the parse
// yields it, released on every other path.
struct OwnedArrays {
    cs::HeapPtr<std::uint8_t> modulus;
    cs::HeapPtr<char> product_name;
    cs::HeapPtr<std::uint8_t> key_signature;

    void hand_over(code_sign_key_record &rec) noexcept {
        rec.modulus = modulus.release();
        rec.product_name = product_name.release();
        rec.key_signature = key_signature.release();
    }
};

struct RecordV1 {
    using Record = code_sign_key_record;
    using Owned = OwnedArrays;
    using Walk = cs::keys::TlvWalk<RecordV1>;

    static constexpr std::size_t kHeaderSize = cs::keys::kMagicHeaderSize;
    static constexpr std::size_t kBadMagicSkip = kHeaderSize;
    static constexpr std::uint8_t kPad = KEY_RECORD_PAD;
    // A revoked version-1 record reports the invalid key type status.
    static constexpr cs_status kRevokedStatus = cs::status::kKeyBadType;
    // A null argument is reported; nothing is traced before the walk.
    static constexpr bool kReportsNullArgument = true;
    static constexpr const char *kStartTrace = nullptr;

    static bool is_record_tag(std::uint8_t byte) noexcept { return byte == KEY_RECORD_TAG; }
    static bool is_key_field(std::uint8_t tag) noexcept { return cs::keys::v1::is_key_field(tag); }
    static bool sector_size_ok(const char *fn, std::uint32_t size) {
        if (size >= kSectorSizeLimit) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid key sector size", fn);
            return false;
        }
        return true;
    }
    static void on_record_tag(Record &, std::uint8_t) noexcept {}
    static bool read_header(ByteView, Record &) noexcept { return true; }
    static std::uint32_t required_tags(const Record &rec) noexcept {
        return rec.key_type == CS_KEY_TYPE_ROLLOVER ? kRolloverKeyMask : kKeyMask;
    }
    static cs_status field(Walk &walk, std::uint8_t tag, std::size_t length);

    static void report_no_record(const char *fn) {
        cs_debug_print(CS_DEBUG_KEY, "%s: No new key records found", fn);
        cs_debug_print(CS_DEBUG_KEY, "%s: key tlv parser reached end of the buffer", fn);
    }
    static void report_record_past_end(const char *fn, std::size_t start, std::size_t size) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key record at offset %d runs past the end of the key storage (%d)", fn,
                       static_cast<int>(start), static_cast<int>(size));
    }
    static void report_record_size(std::size_t) noexcept {}
    static void report_bad_start_magic(const char *fn) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: The key start magic is not valid", fn);
    }
    static void report_revoked(const char *fn) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: The key needs to be replaced as it is marked to be revoked", fn);
    }
    static void report_bad_end_magic(const char *fn, std::uint32_t end_magic, std::size_t end) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: End Magic (0x%x) not found at the end of the key record (%d)", fn,
                       end_magic, static_cast<int>(end));
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Failed to find a valid end magic at offset: %d", fn,
                       static_cast<int>(end));
    }
    static void report_walk_failed(const char *fn, cs_status status) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s:Error (%d) during key record parsing, hence break", fn, status);
    }
    static void report_missing_tags(const char *fn, std::uint32_t bitlist, std::uint32_t) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key Record TLV has some tags missing", fn);
        code_sign_display_missing_tags(bitlist);
    }
    static void report_tlv_past_end(const char *fn, std::size_t offset, std::size_t end) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: TLV at offset %d runs past the end of the key record (%d)", fn,
                       static_cast<int>(offset), static_cast<int>(end));
    }
    static void report_duplicate(std::uint8_t tag) { cs_debug_print(CS_DEBUG_ERRORS, "Type %d already visited", tag); }
    static void report_bad_pad(std::uint8_t byte) { cs_debug_print(CS_DEBUG_ERRORS, "Pad byte mismatch 0x%x", byte); }
    static void report_invalid_length(const char *fn, std::uint8_t tag, std::size_t length) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid length (%d) for type (%s)", fn, static_cast<int>(length),
                       code_sign_key_record_decode_name(tag));
    }
    static void report_unknown_tag(std::uint8_t tag, std::size_t offset, std::size_t length) {
        cs_debug_print(CS_DEBUG_ERRORS, "Skipping unknown tag (0x%x) at offset (%d) len(%d)", tag,
                       static_cast<int>(offset), static_cast<int>(length));
    }
    static void report_key_info_length(const Record &, std::uint16_t modulus_size, std::size_t length,
                                       std::size_t expected) {
        cs_debug_print(CS_DEBUG_ERRORS, "sum of mod size (%d) + pub exp (%d) + overhead  is %d", modulus_size,
                       static_cast<int>(length), static_cast<int>(expected));
    }
    static void report_exponent_length(const char *fn, std::size_t length, std::uint8_t tag, std::size_t field) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s:Invalid length %d for type %d, sizeof pub_exp field: %d", fn,
                       static_cast<int>(length), tag, static_cast<int>(field));
    }
};

// A heap copy of bytes followed by one zero byte, or null (with its message) without memory.
template <typename T> cs::HeapPtr<T> copy_terminated(const char *fn, ByteView bytes) {
    cs::HeapPtr<T> copy = cs::copy_terminated<T>(bytes);
    if (copy == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Unable to malloc %d bytes.", fn, static_cast<int>(bytes.size() + 1));
    }
    return copy;
}

// Modulus, Product Name and Signed Hash: values the record owns, each copied to the heap with a
// terminating zero byte.
cs_status owned_field(RecordV1::Walk &walk, std::uint8_t tag, std::size_t length) {
    code_sign_key_record &rec = walk.rec();
    ByteView bytes;
    if (!walk.take(length, bytes)) {
        return walk.invalid_length(tag, length);
    }
    switch (tag) {
    case kModulus:
        rec.modulus_size = static_cast<std::uint16_t>(length); // kept when the copy fails
        walk.owned.modulus = copy_terminated<std::uint8_t>(walk.fn(), bytes);
        if (walk.owned.modulus == nullptr) {
            return cs::status::kNoMemoryForVerification;
        }
        debug_words(bytes);
        return 0;
    case kProductName:
        walk.owned.product_name = copy_terminated<char>(walk.fn(), bytes);
        return walk.owned.product_name == nullptr ? cs::status::kNoMemoryForVerification : cs_status{0};
    default: // kSignedHash
        walk.owned.key_signature = copy_terminated<std::uint8_t>(walk.fn(), bytes);
        if (walk.owned.key_signature == nullptr) {
            return cs::status::kNoMemoryForVerification;
        }
        walk.signature_taken(length);
        debug_words(bytes);
        return 0;
    }
}

cs_status RecordV1::field(Walk &walk, std::uint8_t tag, std::size_t length) {
    Record &rec = walk.rec();
    switch (tag) {
    case kKeyType: return walk.single_byte(tag, length, rec.key_type);
    case kSigAlgo: return walk.single_byte(tag, length, rec.sig_algo);
    case kKeyVersion: return walk.single_byte(tag, length, rec.key_version);
    case kKeyInfoLength: rec.key_info_len = static_cast<std::uint16_t>(length); return 0; // encloses the key
    case kPublicExponent: return walk.public_exponent(tag, length, rec.modulus_size);
    case kModulus:
    case kProductName:
    case kSignedHash: return owned_field(walk, tag, length);
    default: return walk.skip_unknown(tag, length);
    }
}

} // namespace

extern "C" {

cs_status code_sign_parse_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t *list_offset,
                                     uint32_t size) {
    return cs::keys::parse_key_record_at<RecordV1>(__func__, cursor, rec, list_offset, size);
}

// Releases the record's owned arrays; the other fields are left as they are.
void code_sign_cleanup_key_record(code_sign_key_record *rec) {
    if (rec == nullptr) {
        cs_debug_print(CS_DEBUG_KEY, "%s: key_rec pointer is null, return", __func__);
        return;
    }
    std::free(rec->modulus);
    rec->modulus = nullptr;
    std::free(rec->product_name);
    rec->product_name = nullptr;
    std::free(rec->key_signature);
    rec->key_signature = nullptr;
}

void code_sign_display_missing_tags(uint32_t bitlist) {
    for (std::uint8_t tag = kKeyType; tag <= kSignedHash; ++tag) {
        if (cs::keys::has_tag(bitlist, tag)) {
            cs_debug_print(CS_DEBUG_KEY, "\nTag: %s present", code_sign_key_record_decode_name(tag));
        } else {
            cs_debug_print(CS_DEBUG_ERRORS, "\nTag: %s missing", code_sign_key_record_decode_name(tag));
        }
    }
}

uint32_t cs_get_key_bitfield_val(void) { return kKeyMask; }
uint32_t cs_get_rev_key_bitfield_val(void) { return kRolloverKeyMask; }

} // extern "C"
