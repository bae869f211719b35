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
//   read_header(bytes, rec)    the header fields the version keeps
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
inline constexpr std::size_t kTlvHeaderSize = 3;   // tag, 2-byte length

// Walks the TLV area of one record whose bytes, end magic included, lie in record. Offsets are
// from the record's first byte.
template <class Version> class TlvWalk {
public:
    using Record = typename Version::Record;

    TlvWalk(const char *fn, ByteView record, std::size_t end, Record &rec) noexcept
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

    [[nodiscard]] const char *fn() const noexcept { return fn_; }
    [[nodiscard]] Record &rec() noexcept { return rec_; }
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }
    [[nodiscard]] std::uint32_t bitlist() const noexcept { return bitlist_; }
    // Offset of the first byte after the signature value, or 0 without a Signed Hash TLV.
    [[nodiscard]] std::size_t signature_end() const noexcept { return signature_end_; }

    // The value of the TLV at the offset, when length bytes of it lie in the TLV area.
    [[nodiscard]] bool value(std::size_t length, ByteView &out) const noexcept {
        return area_.sub(offset_, length, out);
    }
    void consume(std::size_t count) noexcept { offset_ += count; }

    cs_status invalid_length(std::uint8_t tag, std::size_t length) const {
        Version::report_invalid_length(fn_, tag, length);
        return cs::status::kKeyBadLength;
    }

    // A one-byte value.
    cs_status single_byte(std::uint8_t tag, std::size_t length, std::uint8_t &out) {
        ByteView bytes;
        if (length != 1 || !value(1, bytes) || !bytes.u8_at(0, out)) {
            return invalid_length(tag, length);
        }
        consume(1);
        return 0;
    }

    // The Signed Hash value: what precedes its TLV is ptr1/size1, what follows it ptr2/size2.
    void signature_value(std::size_t length) noexcept {
        rec_.size1 = static_cast<std::uint32_t>(offset_ - kTlvHeaderSize);
        rec_.key_signature_size = static_cast<std::uint16_t>(length);
        consume(length);
        signature_end_ = offset_;
    }

    // A Public Exponent value of 3 or 4 bytes after a Key Info Length that encloses it and the
    // modulus (6 bytes of TLV headers).
    cs_status public_exponent(std::uint8_t tag, std::size_t length, std::uint16_t modulus_size) {
        ByteView bytes;
        if (!value(length, bytes)) {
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
        ByteReader digits(bytes);
        for (std::uint8_t byte = 0; digits.u8(byte);) {
            exponent = (exponent << 8) | byte;
        }
        rec_.pub_exp = exponent;
        consume(length);
        return 0;
    }

    // A tag the version does not know: its value is stepped over.
    cs_status skip_unknown(std::uint8_t tag, std::size_t length) {
        ByteView bytes;
        if (!value(length, bytes)) {
            return invalid_length(tag, length);
        }
        Version::report_unknown_tag(tag, offset_ - kTlvHeaderSize, length);
        consume(length);
        return 0;
    }

    typename Version::Owned owned;

private:
    cs_status step() {
        std::uint8_t tag = 0;
        static_cast<void>(area_.u8_at(offset_, tag)); // offset_ < end_
        if (tag == Version::kPad) {
            return pad_run();
        }
        std::uint16_t length = 0;
        if (!area_.u16_at(offset_ + 1, length)) {
            Version::report_tlv_past_end(fn_, offset_, end_);
            return cs::status::kKeyBadLength;
        }
        offset_ += kTlvHeaderSize;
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

    // A run of pad bytes up to the next multiple of 4 from the record's first byte.
    cs_status pad_run() {
        const std::size_t count = 4 - offset_ % 4;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = 0;
            // The run ends at most 3 bytes past the TLV area, inside the end magic.
            static_cast<void>(record_.u8_at(offset_ + i, byte));
            if (byte != Version::kPad) {
                Version::report_bad_pad(byte);
                return cs::status::kKeyBadPad;
            }
        }
        offset_ += count;
        return 0;
    }

    const char *fn_;
    ByteView record_;
    ByteView area_;
    std::size_t end_;
    Record &rec_;
    std::size_t offset_ = Version::kHeaderSize;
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
    static_cast<void>(walk.buffer().u8_at(walk.offset(), first));
    if (!Version::is_record_tag(first)) {
        if (!Version::sector_size_ok(fn, size)) {
            return cs::status::kKeyRecordNotFound;
        }
        if (!walk.seek_tag(Version::is_record_tag)) {
            Version::report_no_record(fn);
            return cs::status::kKeyRecordNotFound;
        }
    }

    const std::size_t start = walk.offset();
    ByteView rest;
    static_cast<void>(walk.buffer().sub(start, walk.size() - start, rest));
    ByteReader header(rest);
    std::uint8_t tag = 0;
    static_cast<void>(header.u8(tag)); // start < size
    Version::on_record_tag(rec, tag);
    rec.ptr1 = walk.pointer_at(start);
    std::uint16_t key_rec_len = 0;
    std::uint32_t start_magic = 0;
    if (!header.u16(key_rec_len) || !header.u32(start_magic)) {
        Version::report_record_past_end(fn, start, walk.size());
        walk.move_to_end();
        return cs::status::kKeyBadLength;
    }
    const std::size_t end = Version::kHeaderSize + key_rec_len; // the end of the TLV area
    const std::size_t record_size = end + kTrailerSize;
    Version::report_record_size(end);
    if (start_magic != 0 && start_magic != KEY_RECORD_START_MAGIC) {
        Version::report_bad_start_magic(fn);
        walk.move_to(start + Version::kBadMagicSkip);
        return cs::status::kKeyBadMagic;
    }

    ByteView record;
    if (!rest.sub(0, record_size, record)) {
        Version::report_record_past_end(fn, start, walk.size());
        walk.move_to_end();
        return cs::status::kKeyBadLength;
    }
    if (start_magic == 0) {
        Version::report_revoked(fn);
        walk.move_to(start + record_size);
        return Version::kRevokedStatus;
    }
    Version::read_header(record, rec);
    std::uint32_t end_magic = 0;
    static_cast<void>(record.u32_at(end, end_magic)); // end + 4 is the record's size
    if (end_magic != KEY_RECORD_END_MAGIC) {
        Version::report_bad_end_magic(fn, end_magic, end);
        walk.move_to(start + record_size);
        return cs::status::kKeyBadLength;
    }

    TlvWalk<Version> tlvs(fn, record, end, rec);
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

} // namespace cs::keys
