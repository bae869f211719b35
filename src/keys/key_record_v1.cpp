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
#include "keys/be_words.hpp"
#include "keys/storage_walk.hpp"

namespace {

using cs::ByteView;

constexpr std::size_t kHeaderSize = 7;  // tag, key_rec_len, start magic
constexpr std::size_t kTrailerSize = 4; // end magic
constexpr std::size_t kTlvHeaderSize = 3;
constexpr std::uint32_t kSectorSizeLimit = 0x80000000u;
constexpr std::uint32_t kKeyMask = 0xFF;         // tags 1 to 8
constexpr std::uint32_t kRolloverKeyMask = 0x7F; // tags 1 to 7: a rollover record need not be signed

enum Tag : std::uint8_t {
    kKeyType = 1,
    kSigAlgo = 2,
    kKeyInfoLength = 3,
    kModulus = 4,
    kPublicExponent = 5,
    kKeyVersion = 6,
    kProductName = 7,
    kSignedHash = 8,
};

constexpr cs_status kStatusGeneralFailure = 1;
constexpr cs_status kStatusNoMemory = 17;
constexpr cs_status kStatusUnknownHeader = 24;
constexpr cs_status kStatusBadMagic = 26;
constexpr cs_status kStatusBadLength = 27;
constexpr cs_status kStatusRevoked = 28;
constexpr cs_status kStatusDuplicate = 30;
constexpr cs_status kStatusBadPad = 31;
constexpr cs_status kStatusMissingTags = 32;

constexpr std::uint32_t tag_bit(std::uint8_t tag) noexcept { return 1u << (tag - 1); }
constexpr bool is_key_field(std::uint8_t tag) noexcept { return tag >= kKeyType && tag <= kSignedHash; }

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

// Walks the TLV area of one record whose bytes, end magic included, lie in record.
class TlvWalk {
public:
    TlvWalk(const char *fn, ByteView record, std::size_t end, code_sign_key_record &rec) noexcept
        : fn_(fn), record_(record), end_(end), rec_(rec) {
        static_cast<void>(record.sub(0, end, area_));
    }

    cs_status run() {
        while (offset_ < end_) {
            const cs_status status = step();
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }

    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::uint32_t bitlist() const noexcept { return bitlist_; }
    // Offset of the first byte after the signature value, or 0 without a Signed Hash TLV.
    [[nodiscard]] std::size_t signature_end() const noexcept { return signature_end_; }
    OwnedArrays arrays;

private:
    cs_status step() {
        std::uint8_t tag = 0;
        static_cast<void>(area_.u8_at(offset_, tag));
        if (tag == KEY_RECORD_PAD) {
            return pad_run();
        }
        std::uint16_t length = 0;
        if (!area_.u16_at(offset_ + 1, length)) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: TLV at offset %d runs past the end of the key record (%d)", fn_,
                           static_cast<int>(offset_), static_cast<int>(end_));
            return kStatusBadLength;
        }
        offset_ += kTlvHeaderSize;
        if (is_key_field(tag) && (bitlist_ & tag_bit(tag)) != 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "Type %d already visited", tag);
            return kStatusDuplicate;
        }
        const cs_status status = field(tag, length);
        if (status == 0 && is_key_field(tag)) {
            bitlist_ |= tag_bit(tag);
        }
        return status;
    }

    // A run of pad bytes up to the next multiple of 4 from the record's first byte.
    cs_status pad_run() {
        const std::size_t count = 4 - offset_ % 4;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = 0;
            // The run ends at most 3 bytes past the TLV area, inside the end magic.
            static_cast<void>(record_.u8_at(offset_ + i, byte));
            if (byte != KEY_RECORD_PAD) {
                cs_debug_print(CS_DEBUG_ERRORS, "Pad byte mismatch 0x%x", byte);
                return kStatusBadPad;
            }
        }
        offset_ += count;
        return 0;
    }

    // The value of the TLV at the offset, when length bytes of it lie in the TLV area.
    [[nodiscard]] bool value(std::size_t length, ByteView &out) const noexcept {
        return area_.sub(offset_, length, out);
    }

    cs_status invalid_length(std::uint8_t tag, std::size_t length) const {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid length (%d) for type (%s)", fn_, static_cast<int>(length),
                       code_sign_key_record_decode_name(tag));
        return kStatusBadLength;
    }

    // A heap copy of bytes followed by one zero byte.
    template <typename T> cs::HeapPtr<T> copy_terminated(ByteView bytes) const {
        auto copy = cs::alloc_as<std::uint8_t>(bytes.size() + 1);
        if (copy == nullptr) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: Unable to malloc %d bytes.", fn_, static_cast<int>(bytes.size() + 1));
            return nullptr;
        }
        static_cast<void>(bytes.copy_to(0, bytes.size(), copy.get()));
        copy.get()[bytes.size()] = 0;
        return cs::HeapPtr<T>(reinterpret_cast<T *>(copy.release()));
    }

    cs_status field(std::uint8_t tag, std::size_t length) {
        ByteView bytes;
        switch (tag) {
        case kKeyType:
        case kSigAlgo: {
            std::uint8_t byte = 0;
            if (length != 1 || !value(1, bytes) || !bytes.u8_at(0, byte)) {
                return invalid_length(tag, length);
            }
            (tag == kKeyType ? rec_.key_type : rec_.sig_algo) = byte;
            offset_ += 1;
            return 0;
        }
        case kKeyInfoLength: rec_.key_info_len = static_cast<std::uint16_t>(length); return 0;
        case kModulus:
            if (!value(length, bytes)) {
                return invalid_length(tag, length);
            }
            rec_.modulus_size = static_cast<std::uint16_t>(length);
            arrays.modulus = copy_terminated<std::uint8_t>(bytes);
            if (arrays.modulus == nullptr) {
                return kStatusNoMemory;
            }
            debug_words(bytes);
            offset_ += length;
            return 0;
        case kPublicExponent: return public_exponent(length);
        case kKeyVersion: {
            std::uint8_t byte = 0;
            if (length != 1 || !value(1, bytes) || !bytes.u8_at(0, byte)) {
                return invalid_length(tag, length);
            }
            rec_.key_version = byte;
            offset_ += 1;
            return 0;
        }
        case kProductName:
            if (!value(length, bytes)) {
                return invalid_length(tag, length);
            }
            arrays.product_name = copy_terminated<char>(bytes);
            if (arrays.product_name == nullptr) {
                return kStatusNoMemory;
            }
            offset_ += length;
            return 0;
        case kSignedHash:
            if (!value(length, bytes)) {
                return invalid_length(tag, length);
            }
            arrays.key_signature = copy_terminated<std::uint8_t>(bytes);
            if (arrays.key_signature == nullptr) {
                return kStatusNoMemory;
            }
            rec_.size1 = static_cast<std::uint32_t>(offset_ - kTlvHeaderSize);
            rec_.key_signature_size = static_cast<std::uint16_t>(length);
            debug_words(bytes);
            offset_ += length;
            signature_end_ = offset_;
            return 0;
        default:
            if (!value(length, bytes)) {
                return invalid_length(tag, length);
            }
            cs_debug_print(CS_DEBUG_ERRORS, "Skipping unknown tag (0x%x) at offset (%d) len(%d)", tag,
                           static_cast<int>(offset_ - kTlvHeaderSize), static_cast<int>(length));
            offset_ += length;
            return 0;
        }
    }

    cs_status public_exponent(std::size_t length) {
        ByteView bytes;
        if (!value(length, bytes)) {
            return invalid_length(kPublicExponent, length);
        }
        rec_.pub_exp_size = static_cast<std::uint16_t>(length);
        const std::size_t expected = std::size_t{rec_.modulus_size} + length + 6;
        if (rec_.key_info_len != expected) {
            cs_debug_print(CS_DEBUG_ERRORS, "sum of mod size (%d) + pub exp (%d) + overhead  is %d", rec_.modulus_size,
                           static_cast<int>(length), static_cast<int>(expected));
            return kStatusBadLength;
        }
        if (length != 4 && length != 3) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s:Invalid length %d for type %d, sizeof pub_exp field: %d", fn_,
                           static_cast<int>(length), kPublicExponent, static_cast<int>(sizeof rec_.pub_exp));
            return kStatusBadLength;
        }
        std::uint32_t exponent = 0;
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t byte = 0;
            static_cast<void>(bytes.u8_at(i, byte));
            exponent = (exponent << 8) | byte;
        }
        rec_.pub_exp = exponent;
        offset_ += length;
        return 0;
    }

    const char *fn_;
    ByteView record_;
    ByteView area_;
    std::size_t end_;
    code_sign_key_record &rec_;
    std::size_t offset_ = kHeaderSize;
    std::size_t signature_end_ = 0;
    std::uint32_t bitlist_ = 0;
};

} // namespace

extern "C" {

// Parses the record at or after *cursor and moves *cursor and *list_offset past what it consumed.
// On 0 and 32 the caller owns the record's arrays (code_sign_cleanup_key_record); on any other
// status the record owns none. ptr1/ptr2 borrow from the key storage buffer.
cs_status code_sign_parse_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t *list_offset,
                                     uint32_t size) {
    if (cursor == nullptr || rec == nullptr || list_offset == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: key buffer or key record pointer passed is null", __func__);
        return kStatusGeneralFailure;
    }
    *rec = code_sign_key_record{};
    if (*list_offset >= size) {
        return kStatusUnknownHeader;
    }
    if (*cursor == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: key buffer or key record pointer passed is null", __func__);
        return kStatusGeneralFailure;
    }

    cs::keys::StorageWalk walk(cursor, list_offset, size);
    std::uint8_t first = 0;
    static_cast<void>(walk.buffer().u8_at(walk.offset(), first));
    if (first != KEY_RECORD_TAG) {
        if (size >= kSectorSizeLimit) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: Invalid key sector size", __func__);
            return kStatusUnknownHeader;
        }
        if (!walk.seek_tag([](std::uint8_t byte) { return byte == KEY_RECORD_TAG; })) {
            cs_debug_print(CS_DEBUG_KEY, "%s: No new key records found", __func__);
            cs_debug_print(CS_DEBUG_KEY, "%s: key tlv parser reached end of the buffer", __func__);
            return kStatusUnknownHeader;
        }
    }

    const std::size_t start = walk.offset();
    rec->ptr1 = walk.pointer_at(start);
    ByteView rest;
    static_cast<void>(walk.buffer().sub(start, walk.size() - start, rest));
    std::uint16_t key_rec_len = 0;
    std::uint32_t start_magic = 0;
    if (!rest.u16_at(1, key_rec_len) || !rest.u32_at(3, start_magic)) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key record at offset %d runs past the end of the key storage (%d)",
                       __func__, static_cast<int>(start), static_cast<int>(walk.size()));
        walk.move_to_end();
        return kStatusBadLength;
    }
    if (start_magic != 0 && start_magic != KEY_RECORD_START_MAGIC) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: The key start magic is not valid", __func__);
        walk.move_to(start + kHeaderSize);
        return kStatusBadMagic;
    }

    const std::size_t end = kHeaderSize + key_rec_len; // the end of the TLV area
    const std::size_t record_size = end + kTrailerSize;
    ByteView record;
    if (!rest.sub(0, record_size, record)) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key record at offset %d runs past the end of the key storage (%d)",
                       __func__, static_cast<int>(start), static_cast<int>(walk.size()));
        walk.move_to_end();
        return kStatusBadLength;
    }
    if (start_magic == 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: The key needs to be replaced as it is marked to be revoked", __func__);
        walk.move_to(start + record_size);
        return kStatusRevoked;
    }
    std::uint32_t end_magic = 0;
    static_cast<void>(record.u32_at(end, end_magic));
    if (end_magic != KEY_RECORD_END_MAGIC) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: End Magic (0x%x) not found at the end of the key record (%d)", __func__,
                       end_magic, static_cast<int>(end));
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Failed to find a valid end magic at offset: %d", __func__,
                       static_cast<int>(end));
        walk.move_to(start + record_size);
        return kStatusBadLength;
    }

    TlvWalk tlvs(__func__, record, end, *rec);
    if (const cs_status status = tlvs.run(); status != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s:Error (%d) during key record parsing, hence break", __func__, status);
        walk.move_to(start + record_size);
        return status;
    }

    rec->bitlist = tlvs.bitlist();
    const std::uint32_t required = rec->key_type == CS_KEY_TYPE_ROLLOVER ? kRolloverKeyMask : kKeyMask;
    cs_status status = 0;
    if ((rec->bitlist & required) != required) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Key Record TLV has some tags missing", __func__);
        code_sign_display_missing_tags(rec->bitlist);
        status = kStatusMissingTags;
    }
    const std::size_t consumed = tlvs.offset() + kTrailerSize;
    if (tlvs.signature_end() != 0) {
        rec->ptr2 = walk.pointer_at(start + tlvs.signature_end());
        rec->size2 = static_cast<std::uint32_t>(consumed - tlvs.signature_end());
    }
    tlvs.arrays.hand_over(*rec);
    walk.move_to(start + consumed);
    return status;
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
        if ((bitlist & tag_bit(tag)) != 0) {
            cs_debug_print(CS_DEBUG_KEY, "\nTag: %s present", code_sign_key_record_decode_name(tag));
        } else {
            cs_debug_print(CS_DEBUG_ERRORS, "\nTag: %s missing", code_sign_key_record_decode_name(tag));
        }
    }
}

uint32_t cs_get_key_bitfield_val(void) { return kKeyMask; }
uint32_t cs_get_rev_key_bitfield_val(void) { return kRolloverKeyMask; }

} // extern "C"
