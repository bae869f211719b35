// SPDX-License-Identifier: Apache-2.0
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

#include "common/algorithm_ids.hpp"
#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record_frame.hpp"
#include "keys/key_record_tags.hpp"
#include "common/key_versions.hpp"

namespace {

using cs::ByteView;
using namespace cs::keys::v2;

// A version-2 record owns nothing while it is parsed.
struct NothingOwned {
    void hand_over(code_sign_key_record_v2 &) noexcept {}
};

struct RecordV2 {
    using Record = code_sign_key_record_v2;
    using Owned = NothingOwned;
    using Walk = cs::keys::TlvWalk<RecordV2>;

    static constexpr std::size_t kHeaderSize = cs::keys::kMagicHeaderSize + 8; // and the key identifier
    static constexpr std::size_t kBadMagicSkip = 8;
    static constexpr std::uint8_t kPad = KEY_RECORD_V2_PAD;
    static constexpr cs_status kRevokedStatus = cs::status::kKeyRecordRevoked;
    // A null argument is not reported; the parse is traced before the walk.
    static constexpr bool kReportsNullArgument = false;
    static constexpr const char *kStartTrace = "Parse Code Sign Key Version 2...\n";

    static bool is_record_tag(std::uint8_t byte) noexcept {
        return byte == KEY_RECORD_V2_TAG || byte == KEY_RECORD_V2_SIGNED_TAG;
    }
    static bool is_key_field(std::uint8_t tag) noexcept { return cs::keys::v2::is_key_field(tag); }
    static bool sector_size_ok(const char *, std::uint32_t) noexcept { return true; }
    static void on_record_tag(Record &rec, std::uint8_t tag) noexcept { rec.record_tag = tag; }
    static bool read_header(ByteView area, Record &rec) noexcept {
        return area.u64_at(cs::keys::kMagicHeaderSize, rec.key_id);
    }
    static std::uint32_t required_tags(const Record &rec) noexcept {
        return rec.record_tag == KEY_RECORD_V2_SIGNED_TAG ? kSignedMask : kUnsignedMask;
    }
    static cs_status field(Walk &walk, std::uint8_t tag, std::size_t length);

    static void report_no_record(const char *) { cs_debug_print(CS_DEBUG_VERBOSE, "Invalid header\n"); }
    static void report_record_past_end(const char *, std::size_t start, std::size_t size) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "parse cs v2: Key record at offset %d runs past the end of the key storage (%d)\n",
                       static_cast<int>(start), static_cast<int>(size));
    }
    static void report_record_size(std::size_t end) {
        cs_debug_print(CS_DEBUG_VERBOSE, "pub_key_size = %d\n", static_cast<int>(end));
    }
    static void report_bad_start_magic(const char *) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nThe key start magic is not valid");
    }
    static void report_revoked(const char *) { cs_debug_print(CS_DEBUG_VERBOSE, "\nThe key is marked to be revoked\n"); }
    static void report_bad_end_magic(const char *, std::uint32_t end_magic, std::size_t end) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "cs validate magic: End Magic (0x%x) not found at the end of the key record (%d)", end_magic,
                       static_cast<int>(end));
    }
    static void report_walk_failed(const char *, cs_status status) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Error (%d) during key record parsing, hence break\n", status);
    }
    static void report_missing_tags(const char *, std::uint32_t bitlist, std::uint32_t required) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Key record is missing tags, bitlist=0x%x exp_bitlist=0x%x\n",
                       bitlist, required);
    }
    static void report_tlv_past_end(const char *, std::size_t offset, std::size_t end) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: TLV at offset %d runs past the end of the key record (%d)\n",
                       static_cast<int>(offset), static_cast<int>(end));
    }
    static void report_duplicate(std::uint8_t tag) { cs_debug_print(CS_DEBUG_VERBOSE, "Type %d already visited", tag); }
    static void report_bad_pad(std::uint8_t byte) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Pad byte mismatch 0x%x", byte);
    }
    static void report_invalid_length(const char *, std::uint8_t tag, std::size_t length) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length (%d) for type (%s)\n", static_cast<int>(length),
                       code_sign_key_record_decode_name_v2(tag));
    }
    static void report_unknown_tag(std::uint8_t tag, std::size_t offset, std::size_t length) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Skipping unknown tag (0x%x) at offset (%d) len(%d)\n", tag,
                       static_cast<int>(offset), static_cast<int>(length));
    }
    static void report_key_info_length(const Record &rec, std::uint16_t modulus_size, std::size_t length,
                                       std::size_t expected) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "parse cs v2: Invalid Key info length (%d), mod size (%d) + pub exp (%d) + tlv is %d\n",
                       rec.key_info_len, modulus_size, static_cast<int>(length), static_cast<int>(expected));
    }
    static void report_exponent_length(const char *, std::size_t length, std::uint8_t tag, std::size_t field) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length %d for type %d, sizeof pub_exp field: 0x%x\n",
                       static_cast<int>(length), tag, static_cast<unsigned>(field));
    }
};

// A value of exactly the size of its field, copied as it stands on the wire.
template <std::size_t N>
cs_status fixed(RecordV2::Walk &walk, std::uint8_t tag, std::size_t length, std::uint8_t (&field)[N]) {
    ByteView bytes;
    if (length != N || !walk.take(N, bytes) || !bytes.copy_to(0, N, field)) {
        return walk.invalid_length(tag, length);
    }
    return 0;
}

cs_status signed_hash(RecordV2::Walk &walk, std::size_t length) {
    code_sign_key_record_v2 &rec = walk.rec();
    ByteView bytes;
    // The field holds one byte more, for the terminating zero.
    if (length != CS_KEY_V2_SIGNATURE_MAX || !walk.take(length, bytes) || !bytes.copy_to(0, length, rec.key_signature)) {
        return walk.invalid_length(kSignedHash, length);
    }
    rec.key_signature[length] = 0;
    walk.signature_taken(length);
    return 0;
}

// The RSA modulus or the LDWM public key value; it must fit the record's inline area.
cs_status modulus(RecordV2::Walk &walk, std::size_t length) {
    code_sign_key_record_v2 &rec = walk.rec();
    ByteView bytes;
    // The field holds one byte more, for the terminating zero.
    if (length > CS_KEY_V2_PUBLIC_KEY_MAX || !walk.take(length, bytes) || !bytes.copy_to(0, length, rec.public_key)) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Invalid length (%d) for type (%s). offset: %d\n",
                       static_cast<int>(length), code_sign_key_record_decode_name_v2(kModulus),
                       static_cast<int>(walk.offset()));
        return cs::status::kKeyBadLength;
    }
    rec.public_key_size = static_cast<std::uint16_t>(length);
    rec.public_key[length] = 0;
    return 0;
}

// Only an RSA key (algorithm already parsed) has its exponent read; for any other key only
// the header is consumed and the value bytes are read as the next TLVs.
cs_status public_exponent(RecordV2::Walk &walk, std::size_t length) {
    code_sign_key_record_v2 &rec = walk.rec();
    if (rec.key_algo != cs::algorithm::kRsa) {
        cs_debug_print(CS_DEBUG_VERBOSE, "Skipping exponent check for ECDSA or LDWM keys \n");
        return 0;
    }
    return walk.public_exponent(kPublicExponent, length, rec.public_key_size);
}

// At most CS_KEY_V2_PRODUCT_NAME_MAX characters are kept; the whole value is consumed.
cs_status product_name(RecordV2::Walk &walk, std::size_t length) {
    code_sign_key_record_v2 &rec = walk.rec();
    ByteView bytes;
    if (!walk.take(length, bytes)) {
        return walk.invalid_length(kProductName, length);
    }
    std::size_t kept = length;
    if (kept > CS_KEY_V2_PRODUCT_NAME_MAX) {
        cs_debug_print(CS_DEBUG_ERRORS, "parse cs v2: Length %d for prod name exceeds max len %d\n",
                       static_cast<int>(length), CS_KEY_V2_PRODUCT_NAME_MAX);
        kept = CS_KEY_V2_PRODUCT_NAME_MAX;
    }
    if (!bytes.copy_to(0, kept, rec.product_name)) {
        return walk.invalid_length(kProductName, length); // kept is at most the value's length
    }
    rec.product_name[kept] = '\0';
    return 0;
}

cs_status RecordV2::field(Walk &walk, std::uint8_t tag, std::size_t length) {
    Record &rec = walk.rec();
    switch (tag) {
    case kEnvVersion: return fixed(walk, tag, length, rec.env_version);
    case kKeyUsage: return fixed(walk, tag, length, rec.key_usage);
    case kStartTimestamp: return fixed(walk, tag, length, rec.start_timestamp);
    case kEndTimestamp: return fixed(walk, tag, length, rec.end_timestamp);
    case kKeyFormat: return walk.single_byte(tag, length, rec.key_format);
    case kKeyType: return walk.single_byte(tag, length, rec.key_type);
    case kKeyAlgorithm: return walk.single_byte(tag, length, rec.key_algo);
    case kKeyVersion: return walk.single_byte(tag, length, rec.key_version);
    case kKeyPayloadLength: rec.key_payload_len = static_cast<std::uint16_t>(length); return 0;
    case kKeyInfoLength: rec.key_info_len = static_cast<std::uint16_t>(length); return 0;
    case kSignedHash: return signed_hash(walk, length);
    case kModulus: return modulus(walk, length);
    case kPublicExponent: return public_exponent(walk, length);
    case kProductName: return product_name(walk, length);
    default: return walk.skip_unknown(tag, length);
    }
}

} // namespace

extern "C" {

cs_status code_sign_parse_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record, uint32_t *list_offset,
                                        uint32_t size) {
    return cs::keys::parse_key_record_at<RecordV2>(__func__, cursor, record, list_offset, size);
}

// Parses the next record and checks its key type, algorithm and key version. Version-2 records
// carry no signature the library checks.
cs_status code_sign_parse_and_verify_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record, uint32_t key_type,
                                                   uint32_t *list_offset, uint32_t size) {
    if (cursor == nullptr || record == nullptr) {
        return cs::status::kGeneralFailure;
    }
    if (const cs_status status = code_sign_parse_key_record_v2(cursor, record, list_offset, size); status != 0) {
        return status;
    }
    if (record->key_type != static_cast<std::uint8_t>(key_type)) {
        return cs::status::kKeyBadType;
    }
    if (record->key_algo != cs::algorithm::kRsa && record->key_algo != cs::algorithm::kLdwm) {
        cs_debug_print(CS_DEBUG_ERRORS, "cs parse v2: Invalid Key RSA Algorithm. (0x%x). Expecting (0x%x or 0x%x)",
                       record->key_algo, cs::algorithm::kRsa, cs::algorithm::kLdwm);
        return cs::status::kKeyUnknownSignatureAlgorithm;
    }
    if (!cs::key_version::valid(record->key_version)) {
        cs_debug_print(CS_DEBUG_ERRORS, "cs parse v2:Invalid key rec key version %x", record->key_version);
        return cs::status::kKeyBadVersion;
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
