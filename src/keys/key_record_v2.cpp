// Version-2 key records: the parser, the record checks and the (empty) release.
//
// On the wire (big-endian): tag 0xBE (unsigned) or 0xCE (signed), key_rec_len L (2 bytes), start
// magic (4), key identifier (8), L bytes of TLVs, end magic (4); L + 19 bytes in all. A TLV is tag,
// 2-byte length and value, except the pad byte 0xED (a run up to the next multiple of 4 from the
// record's first byte) and the enclosing tags 6 and 19, of which only the header is consumed.
// Everything parsed is kept inline in the record.
#include <codesign/diag.h>
#include <codesign/keys.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_reader.hpp"
#include "keys/storage_walk.hpp"

namespace {

using cs::ByteView;

constexpr std::size_t kHeaderSize = 15;     // tag, key_rec_len, start magic, key identifier
constexpr std::size_t kMagicHeaderSize = 7; // tag, key_rec_len, start magic
constexpr std::size_t kBadMagicSkip = 8;
constexpr std::size_t kTrailerSize = 4; // end magic
constexpr std::size_t kTlvHeaderSize = 3;
constexpr std::uint32_t kUnsignedMask = 0x7F003F; // tags 1 to 6 and 17 to 23
constexpr std::uint32_t kSignedMask = 0x7F007F;   // the same and tag 7

enum Tag : std::uint8_t {
    kEnvVersion = 1,
    kKeyUsage = 2,
    kStartTimestamp = 3,
    kEndTimestamp = 4,
    kKeyFormat = 5,
    kKeyPayloadLength = 6,
    kSignedHash = 7,
    kKeyType = 17,
    kKeyAlgorithm = 18,
    kKeyInfoLength = 19,
    kModulus = 20,
    kPublicExponent = 21,
    kKeyVersion = 22,
    kProductName = 23,
};

constexpr std::uint8_t kAlgoRsa = 1;
constexpr std::uint8_t kAlgoLdwm = 3;

constexpr cs_status kStatusGeneralFailure = 1;
constexpr cs_status kStatusUnknownHeader = 24;
constexpr cs_status kStatusRevoked = 25;
constexpr cs_status kStatusBadMagic = 26;
constexpr cs_status kStatusBadLength = 27;
constexpr cs_status kStatusBadKeyType = 28;
constexpr cs_status kStatusDuplicate = 30;
constexpr cs_status kStatusBadPad = 31;
constexpr cs_status kStatusMissingTags = 32;
constexpr cs_status kStatusBadAlgorithm = 33;
constexpr cs_status kStatusBadKeyVersion = 34;

constexpr std::uint32_t tag_bit(std::uint8_t tag) noexcept { return 1u << (tag - 1); }
constexpr bool is_key_field(std::uint8_t tag) noexcept {
    return (tag >= kEnvVersion && tag <= kSignedHash) || (tag >= kKeyType && tag <= kProductName);
}
constexpr bool is_record_tag(std::uint8_t byte) noexcept {
    return byte == KEY_RECORD_V2_TAG || byte == KEY_RECORD_V2_SIGNED_TAG;
}

// Walks the TLV area of one record whose bytes, end magic included, lie in record.
class TlvWalk {
public:
    TlvWalk(ByteView record, std::size_t end, code_sign_key_record_v2 &rec) noexcept
        : record_(record), end_(end), rec_(rec) {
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

private:
    cs_status step() {
        std::uint8_t tag = 0;
        static_cast<void>(area_.u8_at(offset_, tag));
        if (tag == KEY_RECORD_V2_PAD) {
            return pad_run();
        }
        std::uint16_t length = 0;
        if (!area_.u16_at(offset_ + 1, length)) {
            cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: TLV at offset %d runs past the end of the key record (%d)\n",
                           static_cast<int>(offset_), static_cast<int>(end_));
            return kStatusBadLength;
        }
        offset_ += kTlvHeaderSize;
        if (is_key_field(tag) && (bitlist_ & tag_bit(tag)) != 0) {
            cs_debug_print(CS_DEBUG_VERBOSE, "Type %d already visited", tag);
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
            if (byte != KEY_RECORD_V2_PAD) {
                cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Pad byte mismatch 0x%x", byte);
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

    static cs_status invalid_length(std::uint8_t tag, std::size_t length) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length (%d) for type (%s)\n", static_cast<int>(length),
                       code_sign_key_record_decode_name_v2(tag));
        return kStatusBadLength;
    }

    // A value of exactly the size of its field, copied as it stands on the wire.
    template <std::size_t N> cs_status fixed(std::uint8_t tag, std::size_t length, std::uint8_t (&field)[N]) {
        ByteView bytes;
        if (length != N || !value(N, bytes)) {
            return invalid_length(tag, length);
        }
        static_cast<void>(bytes.copy_to(0, N, field));
        offset_ += N;
        return 0;
    }

    cs_status single_byte(std::uint8_t tag, std::size_t length, std::uint8_t &field) {
        ByteView bytes;
        if (length != 1 || !value(1, bytes) || !bytes.u8_at(0, field)) {
            return invalid_length(tag, length);
        }
        offset_ += 1;
        return 0;
    }

    cs_status field(std::uint8_t tag, std::size_t length) {
        switch (tag) {
        case kEnvVersion: return fixed(tag, length, rec_.env_version);
        case kKeyUsage: return fixed(tag, length, rec_.key_usage);
        case kStartTimestamp: return fixed(tag, length, rec_.start_timestamp);
        case kEndTimestamp: return fixed(tag, length, rec_.end_timestamp);
        case kKeyFormat: return single_byte(tag, length, rec_.key_format);
        case kKeyType: return single_byte(tag, length, rec_.key_type);
        case kKeyAlgorithm: return single_byte(tag, length, rec_.key_algo);
        case kKeyVersion: return single_byte(tag, length, rec_.key_version);
        case kKeyPayloadLength: rec_.key_payload_len = static_cast<std::uint16_t>(length); return 0;
        case kKeyInfoLength: rec_.key_info_len = static_cast<std::uint16_t>(length); return 0;
        case kSignedHash: return signed_hash(length);
        case kModulus: return modulus(length);
        case kPublicExponent: return public_exponent(length);
        case kProductName: return product_name(length);
        default: {
            ByteView bytes;
            if (!value(length, bytes)) {
                return invalid_length(tag, length);
            }
            cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Skipping unknown tag (0x%x) at offset (%d) len(%d)\n", tag,
                           static_cast<int>(offset_ - kTlvHeaderSize), static_cast<int>(length));
            offset_ += length;
            return 0;
        }
        }
    }

    cs_status signed_hash(std::size_t length) {
        ByteView bytes;
        if (length != CS_KEY_V2_SIGNATURE_MAX || !value(length, bytes)) {
            return invalid_length(kSignedHash, length);
        }
        rec_.size1 = static_cast<std::uint32_t>(offset_ - kTlvHeaderSize);
        static_cast<void>(bytes.copy_to(0, length, rec_.key_signature));
        rec_.key_signature[length] = 0;
        rec_.key_signature_size = static_cast<std::uint16_t>(length);
        offset_ += length;
        signature_end_ = offset_;
        return 0;
    }

    // The RSA modulus or the LDWM public key value; it must fit the record's inline area.
    cs_status modulus(std::size_t length) {
        ByteView bytes;
        if (length > CS_KEY_V2_PUBLIC_KEY_MAX || !value(length, bytes)) {
            cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length (%d) for type (%s). offset: %d\n",
                           static_cast<int>(length), code_sign_key_record_decode_name_v2(kModulus),
                           static_cast<int>(offset_));
            return kStatusBadLength;
        }
        rec_.public_key_size = static_cast<std::uint16_t>(length);
        static_cast<void>(bytes.copy_to(0, length, rec_.public_key));
        rec_.public_key[length] = 0;
        offset_ += length;
        return 0;
    }

    // Only an RSA key (algorithm already parsed) has its exponent read; for any other key only
    // the header is consumed and the value bytes are read as the next TLVs.
    cs_status public_exponent(std::size_t length) {
        bitlist_ |= tag_bit(kPublicExponent);
        if (rec_.key_algo != kAlgoRsa) {
            cs_debug_print(CS_DEBUG_VERBOSE, "Skipping exponent check for ECDSA or LDWM keys \n");
            return 0;
        }
        ByteView bytes;
        if (!value(length, bytes)) {
            return invalid_length(kPublicExponent, length);
        }
        rec_.pub_exp_size = static_cast<std::uint16_t>(length);
        const std::size_t expected = std::size_t{rec_.public_key_size} + length + 6;
        if (rec_.key_info_len != expected) {
            cs_debug_print(CS_DEBUG_ERRORS,
                           "parse cs v2: Invalid Key info length (%d), mod size (%d) + pub exp (%d) + tlv is %d\n",
                           rec_.key_info_len, rec_.public_key_size, static_cast<int>(length),
                           static_cast<int>(expected));
            return kStatusBadLength;
        }
        if (length != 4 && length != 3) {
            cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length %d for type %d, sizeof pub_exp field: 0x%x\n",
                           static_cast<int>(length), kPublicExponent, static_cast<unsigned>(sizeof rec_.pub_exp));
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

    // At most CS_KEY_V2_PRODUCT_NAME_MAX characters are kept; the whole value is consumed.
    cs_status product_name(std::size_t length) {
        ByteView bytes;
        if (!value(length, bytes)) {
            return invalid_length(kProductName, length);
        }
        std::size_t kept = length;
        if (kept > CS_KEY_V2_PRODUCT_NAME_MAX) {
            cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Length %d for prod name exceeds max len %d\n",
                           static_cast<int>(length), CS_KEY_V2_PRODUCT_NAME_MAX);
            kept = CS_KEY_V2_PRODUCT_NAME_MAX;
        }
        static_cast<void>(bytes.copy_to(0, kept, rec_.product_name));
        rec_.product_name[kept] = '\0';
        offset_ += length;
        return 0;
    }

    ByteView record_;
    ByteView area_;
    std::size_t end_;
    code_sign_key_record_v2 &rec_;
    std::size_t offset_ = kHeaderSize;
    std::size_t signature_end_ = 0;
    std::uint32_t bitlist_ = 0;
};

} // namespace

extern "C" {

// Parses the record at or after *cursor and moves *cursor and *list_offset past what it consumed.
// The record owns nothing; ptr1/ptr2 borrow from the key storage buffer.
cs_status code_sign_parse_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record, uint32_t *list_offset,
                                        uint32_t size) {
    if (cursor == nullptr || record == nullptr || list_offset == nullptr) {
        return kStatusGeneralFailure;
    }
    *record = code_sign_key_record_v2{};
    cs_debug_print(CS_DEBUG_VERBOSE, "Parse Code Sign Key Version 2...\n");
    if (*list_offset >= size) {
        return kStatusUnknownHeader;
    }
    if (*cursor == nullptr) {
        return kStatusGeneralFailure;
    }

    cs::keys::StorageWalk walk(cursor, list_offset, size);
    if (!walk.seek_tag(is_record_tag)) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Invalid header\n");
        return kStatusUnknownHeader;
    }

    const std::size_t start = walk.offset();
    ByteView rest;
    static_cast<void>(walk.buffer().sub(start, walk.size() - start, rest));
    static_cast<void>(rest.u8_at(0, record->record_tag));
    record->ptr1 = walk.pointer_at(start);
    std::uint16_t key_rec_len = 0;
    std::uint32_t start_magic = 0;
    if (!rest.u16_at(1, key_rec_len) || !rest.u32_at(3, start_magic)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "parse cs v2: Key record at offset %d runs past the end of the key storage (%d)\n",
                       static_cast<int>(start), static_cast<int>(walk.size()));
        walk.move_to_end();
        return kStatusBadLength;
    }
    const std::size_t end = kHeaderSize + key_rec_len; // the end of the TLV area
    const std::size_t record_size = end + kTrailerSize;
    cs_debug_print(CS_DEBUG_VERBOSE, "pub_key_size = %d\n", static_cast<int>(end));
    if (start_magic != 0 && start_magic != KEY_RECORD_START_MAGIC) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nThe key start magic is not valid");
        walk.move_to(start + kBadMagicSkip); // never beyond the end of the buffer
        return kStatusBadMagic;
    }

    ByteView bytes;
    if (!rest.sub(0, record_size, bytes)) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "parse cs v2: Key record at offset %d runs past the end of the key storage (%d)\n",
                       static_cast<int>(start), static_cast<int>(walk.size()));
        walk.move_to_end();
        return kStatusBadLength;
    }
    if (start_magic == 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nThe key is marked to be revoked\n");
        walk.move_to(start + record_size);
        return kStatusRevoked;
    }
    static_cast<void>(bytes.u64_at(kMagicHeaderSize, record->key_id));
    std::uint32_t end_magic = 0;
    static_cast<void>(bytes.u32_at(end, end_magic));
    if (end_magic != KEY_RECORD_END_MAGIC) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "cs validate magic: End Magic (0x%x) not found at the end of the key record (%d)", end_magic,
                       static_cast<int>(end));
        walk.move_to(start + record_size);
        return kStatusBadLength;
    }

    TlvWalk tlvs(bytes, end, *record);
    if (const cs_status status = tlvs.run(); status != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Error (%d) during key record parsing, hence break\n", status);
        walk.move_to(start + record_size);
        return status;
    }

    record->bitlist = tlvs.bitlist();
    const std::uint32_t required = record->record_tag == KEY_RECORD_V2_SIGNED_TAG ? kSignedMask : kUnsignedMask;
    cs_status status = 0;
    if ((record->bitlist & required) != required) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Key record is missing tags, bitlist=0x%x exp_bitlist=0x%x\n",
                       record->bitlist, required);
        status = kStatusMissingTags;
    }
    const std::size_t consumed = tlvs.offset() + kTrailerSize;
    if (tlvs.signature_end() != 0) {
        record->ptr2 = walk.pointer_at(start + tlvs.signature_end());
        record->size2 = static_cast<std::uint32_t>(consumed - tlvs.signature_end());
    }
    walk.move_to(start + consumed);
    return status;
}

// Parses the next record and checks its key type, algorithm and key version. Version-2 records
// carry no signature the library checks.
cs_status code_sign_parse_and_verify_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record, uint32_t key_type,
                                                   uint32_t *list_offset, uint32_t size) {
    if (cursor == nullptr || record == nullptr) {
        return kStatusGeneralFailure;
    }
    if (const cs_status status = code_sign_parse_key_record_v2(cursor, record, list_offset, size); status != 0) {
        return status;
    }
    if (record->key_type != static_cast<std::uint8_t>(key_type)) {
        return kStatusBadKeyType;
    }
    if (record->key_algo != kAlgoRsa && record->key_algo != kAlgoLdwm) {
        cs_debug_print(CS_DEBUG_ERRORS, "cs parse v2: Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x or 0x%x)",
                       record->key_algo, kAlgoRsa, kAlgoLdwm);
        return kStatusBadAlgorithm;
    }
    if (record->key_version < 'A' || record->key_version > 'Z') {
        cs_debug_print(CS_DEBUG_ERRORS, "cs parse v2:Invalid key rec key version %x", record->key_version);
        return kStatusBadKeyVersion;
    }
    return 0;
}

// A version-2 record owns no memory; walkers call this where they release a version-1 record.
void code_sign_cleanup_key_record_v2(code_sign_key_record_v2 *record) {
    if (record == nullptr) {
        cs_debug_print(CS_DEBUG_KEY, "\ncs cleanup: key_rec pointer is null, return\n");
        return;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "No memory to cleanup for Key record version 2...\n");
}

} // extern "C"
