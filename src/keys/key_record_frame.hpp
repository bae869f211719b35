// SPDX-License-Identifier: Apache-2.0
// The frame both key record versions share: finding the next record tag in a key storage
// buffer, the header (tag, key_rec_len, start magic, then what the version adds), the end magic,
// the TLV walk with its pad runs and duplicate checks, the required tags, and the cursor,
// list_offset, ptr1/ptr2 and size1/size2 bookkeeping.
//
// Version is a record version's traits (key_record_v1.cpp, key_record_v2.cpp):
//   Record, Owned              the parsed record, and what it owns while the parse runs
//   kHeaderSize                bytes before the TLV area
//   kBadMagicSkip              how far a record with a bad start magic is stepped over
//   kPad                       the pad byte
//   kRevokedStatus             the status of a record whose start magic is zero
//   is_record_tag(byte)        the bytes that start a record
//   is_key_field(tag)          the tags counted in the bitlist (each at most once)
//   sector_size_ok(fn, size)   checked before a seek past bytes that are not a record tag
//   on_record_tag(rec, tag)    the record tag, kept by a version that has more than one
//   read_header(area, rec)     the header fields the version keeps (false: not in the area)
//   required_tags(rec)         the tags a parsed record must hold
//   field(walk, tag, length)   one TLV's value, after its header
//   report_*                   the version's messages (each a literal format)
#pragma once

#include <codesign/diag.h>
#include <codesign/keys.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "keys/key_record_tags.hpp"
#include "keys/storage_walk.hpp"

namespace cs::keys {

inline constexpr std::size_t kMagicHeaderSize = 7; // tag, key_rec_len, start magic
inline constexpr std::size_t kTrailerSize = 4;     // end magic

// Walks the TLV area of one record (header included, end magic not) through a consuming reader;
// offsets are from the record's first byte, where the reader starts.
template <class Version> class TlvWalk {
public:
    using Record = typename Version::Record;

    TlvWalk(const char *fn, ByteView area, Record &rec) noexcept : fn_(fn), in_(area), rec_(rec) {}

    cs_status run() {
        if (!in_.skip(Version::kHeaderSize)) {
            return cs::status::kKeyBadLength; // the frame hands over at least the header
        }
        while (in_.remaining() > 0) {
            const cs_status status = step();
            if (status != 0) {
                return status;
            }
        }
        return 0;
    }

    [[nodiscard]] const char *fn() const noexcept { return fn_; }
    [[nodiscard]] Record &rec() noexcept { return rec_; }
    // The offset of the next unread byte: a value's first byte while a field handler runs.
    [[nodiscard]] std::size_t offset() const noexcept { return in_.offset(); }
    [[nodiscard]] std::uint32_t bitlist() const noexcept { return bitlist_; }
    // Offset of the first byte after the signature value, or 0 without a Signed Hash TLV.
    [[nodiscard]] std::size_t signature_end() const noexcept { return signature_end_; }

    // Takes the length bytes of the current TLV's value, when they lie in the TLV area.
    [[nodiscard]] bool take(std::size_t length, ByteView &out) noexcept { return in_.bytes(length, out); }

    cs_status invalid_length(std::uint8_t tag, std::size_t length) const {
        Version::report_invalid_length(fn_, tag, length);
        return cs::status::kKeyBadLength;
    }

    // A one-byte value.
    cs_status single_byte(std::uint8_t tag, std::size_t length, std::uint8_t &out) {
        ByteView bytes;
        if (length != 1 || !take(1, bytes) || !bytes.u8_at(0, out)) {
            return invalid_length(tag, length);
        }
        return 0;
    }

    // The Signed Hash value, already taken: what precedes its TLV is ptr1/size1, what follows it
    // ptr2/size2.
    void signature_taken(std::size_t length) noexcept {
        rec_.size1 = static_cast<std::uint32_t>(tlv_offset_);
        rec_.key_signature_size = static_cast<std::uint16_t>(length);
        signature_end_ = in_.offset();
    }

    // A Public Exponent value of 3 or 4 bytes after a Key Info Length that encloses it and the
    // modulus (6 bytes of TLV headers).
    cs_status public_exponent(std::uint8_t tag, std::size_t length, std::uint16_t modulus_size) {
        ByteView bytes;
        if (!take(length, bytes)) {
            return invalid_length(tag, length);
        }
        rec_.pub_exp_size = static_cast<std::uint16_t>(length);
        const std::size_t expected = std::size_t{modulus_size} + length + 6;
        if (rec_.key_info_len != expected) {
            Version::report_key_info_length(rec_, modulus_size, length, expected);
            return cs::status::kKeyBadLength;
        }
        if (length != 4 && length != 3) {
            Version::report_exponent_length(fn_, length, tag, sizeof rec_.pub_exp);
            return cs::status::kKeyBadLength;
        }
        std::uint32_t exponent = 0;
        for (ByteReader value(bytes); value.remaining() > 0;) {
            std::uint8_t byte = 0;
            if (!value.u8(byte)) {
                return invalid_length(tag, length);
            }
            exponent = (exponent << 8) | byte;
        }
        rec_.pub_exp = exponent;
        return 0;
    }

    // A tag the version does not know: its value is stepped over.
    cs_status skip_unknown(std::uint8_t tag, std::size_t length) {
        if (!in_.skip(length)) {
            return invalid_length(tag, length);
        }
        Version::report_unknown_tag(tag, tlv_offset_, length);
        return 0;
    }

    typename Version::Owned owned;

private:
    // Take the tag; a pad byte starts a pad run, any other tag a TLV: take its length and hand
    // the value to the version's field handler.
    cs_status step() {
        tlv_offset_ = in_.offset();
        std::uint8_t tag = 0;
        if (!in_.u8(tag)) {
            return cs::status::kKeyBadLength; // the walk runs while bytes remain
        }
        if (tag == Version::kPad) {
            return pad_run();
        }
        std::uint16_t length = 0;
        if (!in_.u16(length)) {
            Version::report_tlv_past_end(fn_, tlv_offset_, in_.view().size());
            return cs::status::kKeyBadLength;
        }
        if (Version::is_key_field(tag) && has_tag(bitlist_, tag)) {
            Version::report_duplicate(tag);
            return cs::status::kKeyDuplicate;
        }
        const cs_status status = Version::field(*this, tag, length);
        if (status == 0 && Version::is_key_field(tag)) {
            bitlist_ |= tag_bit(tag);
        }
        return status;
    }

    // A run of pad bytes, the one taken included, up to the next multiple of 4 from the record's
    // first byte. A run that the TLV area ends inside meets the end magic, whose first byte is no
    // pad byte.
    cs_status pad_run() {
        const std::size_t count = 4 - tlv_offset_ % 4;
        for (std::size_t i = 1; i < count; ++i) {
            std::uint8_t byte = static_cast<std::uint8_t>(KEY_RECORD_END_MAGIC >> 24);
            if (!in_.u8(byte) || byte != Version::kPad) {
                Version::report_bad_pad(byte);
                return cs::status::kKeyBadPad;
            }
        }
        return 0;
    }

    const char *fn_;
    ByteReader in_;
    Record &rec_;
    std::size_t tlv_offset_ = 0; // where the current TLV's tag lies
    std::size_t signature_end_ = 0;
    std::uint32_t bitlist_ = 0;
};

// Parses the record at or after *cursor and moves *cursor and *list_offset past what it
// consumed: past the whole record whenever its frame was read, to the end of the buffer when it
// runs past it. The arguments have been checked (non-null, *list_offset below size); fn names
// the exported parser in messages. On 0 and kKeyMissingTags the record holds what the walk owned.
template <class Version>
cs_status parse_key_record(const char *fn, std::uint8_t **cursor, typename Version::Record &rec,
                           std::uint32_t *list_offset, std::uint32_t size) {
    StorageWalk walk(cursor, list_offset, size);
    std::uint8_t first = 0;
    if (!walk.buffer().u8_at(walk.offset(), first)) {
        return cs::status::kKeyRecordNotFound; // the caller checked that the offset lies in the buffer
    }
    if (!Version::is_record_tag(first)) {
        if (!Version::sector_size_ok(fn, size)) {
            return cs::status::kKeyRecordNotFound;
        }
        if (!walk.seek_tag(Version::is_record_tag)) {
            Version::report_no_record(fn);
            return cs::status::kKeyRecordNotFound;
        }
    }

    // The frame: tag, key_rec_len, start magic (and what the version adds), the TLV area, the
    // end magic. What of it is read before the whole record is known to lie in the buffer
    // sends a record that runs past the buffer to its end.
    const std::size_t start = walk.offset();
    ByteReader header(walk.rest());
    const auto past_end = [&] {
        Version::report_record_past_end(fn, start, walk.size());
        walk.move_to_end();
        return cs::status::kKeyBadLength;
    };
    std::uint8_t tag = 0;
    if (!header.u8(tag)) {
        return past_end(); // seek_tag stopped on a byte of the buffer
    }
    Version::on_record_tag(rec, tag);
    rec.ptr1 = walk.pointer_at(start);
    std::uint16_t key_rec_len = 0;
    std::uint32_t start_magic = 0;
    if (!header.u16(key_rec_len) || !header.u32(start_magic)) {
        return past_end();
    }
    const std::size_t end = Version::kHeaderSize + key_rec_len; // the end of the TLV area
    const std::size_t record_size = end + kTrailerSize;
    Version::report_record_size(end);
    if (start_magic != 0 && start_magic != KEY_RECORD_START_MAGIC) {
        Version::report_bad_start_magic(fn);
        walk.move_to(start + Version::kBadMagicSkip);
        return cs::status::kKeyBadMagic;
    }

    ByteReader record(walk.rest());
    ByteView area;
    std::uint32_t end_magic = 0;
    if (!record.bytes(end, area) || !record.u32(end_magic)) {
        return past_end();
    }
    if (start_magic == 0) {
        Version::report_revoked(fn);
        walk.move_to(start + record_size);
        return Version::kRevokedStatus;
    }
    if (!Version::read_header(area, rec)) {
        return past_end(); // the area holds the whole header
    }
    if (end_magic != KEY_RECORD_END_MAGIC) {
        Version::report_bad_end_magic(fn, end_magic, end);
        walk.move_to(start + record_size);
        return cs::status::kKeyBadLength;
    }

    TlvWalk<Version> tlvs(fn, area, rec);
    if (const cs_status status = tlvs.run(); status != 0) {
        Version::report_walk_failed(fn, status);
        walk.move_to(start + record_size);
        return status;
    }

    rec.bitlist = tlvs.bitlist();
    const std::uint32_t required = Version::required_tags(rec);
    cs_status status = 0;
    if ((rec.bitlist & required) != required) {
        Version::report_missing_tags(fn, rec.bitlist, required);
        status = cs::status::kKeyMissingTags;
    }
    const std::size_t consumed = tlvs.offset() + kTrailerSize;
    if (tlvs.signature_end() != 0) {
        rec.ptr2 = walk.pointer_at(start + tlvs.signature_end());
        rec.size2 = static_cast<std::uint32_t>(consumed - tlvs.signature_end());
    }
    tlvs.owned.hand_over(rec);
    walk.move_to(start + consumed);
    return status;
}

// The exported parsers' entry: the argument checks (1 for a null pointer, reported as fn's when
// the version reports it), the record cleared, 24 at the end of the buffer, then the walk.
template <class Version>
cs_status parse_key_record_at(const char *fn, std::uint8_t **cursor, typename Version::Record *rec,
                              std::uint32_t *list_offset, std::uint32_t size) {
    const auto null_argument = [fn] {
        if (Version::kReportsNullArgument) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: key buffer or key record pointer passed is null", fn);
        }
        return cs::status::kGeneralFailure;
    };
    if (cursor == nullptr || rec == nullptr || list_offset == nullptr) {
        return null_argument();
    }
    *rec = typename Version::Record{};
    if (Version::kStartTrace != nullptr) {
        cs_debug_print(CS_DEBUG_VERBOSE, "%s", Version::kStartTrace);
    }
    if (*list_offset >= size) {
        return cs::status::kKeyRecordNotFound;
    }
    if (*cursor == nullptr) {
        return null_argument();
    }
    return parse_key_record<Version>(fn, cursor, *rec, list_offset, size);
}

} // namespace cs::keys
