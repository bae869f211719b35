// SPDX-License-Identifier: Apache-2.0
// Builds key records of both versions byte by byte, so that each test case states only what
// differs from a well-formed record.
#pragma once

#include <codesign/codesign.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace keytest {

using Bytes = std::vector<uint8_t>;

inline void put_be(Bytes &out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Deterministic filler in 0x10..0x6F: never a record tag, a pad byte or a magic's first byte.
inline Bytes filler(size_t count, uint8_t seed) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(0x10 + (seed + i * 37) % 0x60);
    return out;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A parameterised test's name from its row's name: letters and digits kept, the rest '_'.
template <class Row> std::string row_name(const testing::TestParamInfo<Row> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// One record; offsets count from the record's first byte, as the format does.
class RecordBuilder {
public:
    static RecordBuilder v1() { return RecordBuilder(KEY_RECORD_TAG, 7, KEY_RECORD_PAD); }
    static RecordBuilder v2(uint8_t tag = KEY_RECORD_V2_SIGNED_TAG, uint64_t key_id = 0x1122334455667788ull) {
        RecordBuilder b(tag, 15, KEY_RECORD_V2_PAD);
        b.key_id_ = key_id;
        return b;
    }

    RecordBuilder &tlv(uint8_t tag, const Bytes &value) {
        header(tag, static_cast<uint16_t>(value.size()));
        return raw(value);
    }
    // A TLV header alone: an enclosing tag, or a length the bytes that follow do not match.
    RecordBuilder &header(uint8_t tag, uint16_t length) {
        body_.push_back(tag);
        put_be(body_, length, 2);
        return *this;
    }
    RecordBuilder &raw(const Bytes &bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // One pad run: up to the next multiple of 4 from the record's first byte.
    RecordBuilder &pad() {
        const size_t count = 4 - offset() % 4;
        body_.insert(body_.end(), count, pad_byte_);
        return *this;
    }
    // Pad runs until the whole record (end magic included) is a multiple of 8 bytes.
    RecordBuilder &pad_to_8() {
        while (offset() % 4 != 0 || (offset() + 4) % 8 != 0)
            pad();
        return *this;
    }
    RecordBuilder &start_magic(uint32_t magic) {
        start_magic_ = magic;
        return *this;
    }
    RecordBuilder &end_magic(uint32_t magic) {
        end_magic_ = magic;
        return *this;
    }
    // key_rec_len as written: the real length plus delta.
    RecordBuilder &length_delta(int delta) {
        length_delta_ = delta;
        return *this;
    }

    [[nodiscard]] size_t offset() const { return header_size_ + body_.size(); }

    [[nodiscard]] Bytes build() const {
        Bytes out{tag_};
        put_be(out, static_cast<uint16_t>(static_cast<int>(body_.size()) + length_delta_), 2);
        put_be(out, start_magic_, 4);
        if (header_size_ == 15)
            put_be(out, key_id_, 8);
        out.insert(out.end(), body_.begin(), body_.end());
        put_be(out, end_magic_, 4);
        return out;
    }

private:
    RecordBuilder(uint8_t tag, size_t header_size, uint8_t pad_byte)
        : tag_(tag), header_size_(header_size), pad_byte_(pad_byte) {}

    uint8_t tag_;
    size_t header_size_;
    uint8_t pad_byte_;
    uint64_t key_id_ = 0;
    uint32_t start_magic_ = KEY_RECORD_START_MAGIC;
    uint32_t end_magic_ = KEY_RECORD_END_MAGIC;
    int length_delta_ = 0;
    Bytes body_;
};

// The fields of a version-1 record; the defaults describe a signed production key.
struct V1Fields {
    uint8_t key_type = 1;
    uint8_t sig_algo = 1;
    Bytes modulus = filler(256, 1);
    Bytes exponent = {0x00, 0x01, 0x00, 0x01};
    std::optional<uint16_t> key_info_len = std::nullopt; // default: modulus + exponent + 6
    uint8_t key_version = 'A';
    std::string product_name = "Development Production Key";
    std::optional<Bytes> signature = filler(256, 2);
};

// The key both versions carry, under seven tags in a row from `first`: key type, algorithm, key
// info length (an enclosing header), modulus, exponent, key version and product name; then the
// Signed Hash under its own tag when the fields have one.
template <class Fields>
RecordBuilder &key_tlvs(RecordBuilder &b, uint8_t first, uint8_t algo, const Bytes &modulus, const Fields &f,
                        uint8_t signed_hash_tag) {
    b.tlv(first, {f.key_type}).tlv(first + 1, {algo});
    b.header(first + 2, f.key_info_len.value_or(static_cast<uint16_t>(modulus.size() + f.exponent.size() + 6)));
    b.tlv(first + 3, modulus).tlv(first + 4, f.exponent).tlv(first + 5, {f.key_version});
    b.tlv(first + 6, text(f.product_name));
    if (f.signature)
        b.tlv(signed_hash_tag, *f.signature);
    return b;
}

// Appends tags 1 to 8 in the order the shipped records use, without pad runs.
inline RecordBuilder &v1_tlvs(RecordBuilder &b, const V1Fields &f = {}) {
    return key_tlvs(b, 1, f.sig_algo, f.modulus, f, 8);
}

inline RecordBuilder v1_record(const V1Fields &f = {}) {
    RecordBuilder b = RecordBuilder::v1();
    return v1_tlvs(b, f);
}

// The fields of a version-2 record; the defaults describe a signed RSA production key.
struct V2Fields {
    uint8_t record_tag = KEY_RECORD_V2_SIGNED_TAG;
    uint64_t key_id = 0x0123456789abcdefull;
    Bytes env_version = {0x00, 0x02};
    Bytes key_usage = {0x00, 0x01};
    Bytes start_timestamp = {0, 0, 0, 0, 0x60, 0, 0, 0};
    Bytes end_timestamp = {0, 0, 0, 0, 0x70, 0, 0, 0};
    uint8_t key_format = 1;
    uint8_t key_type = 1;
    uint8_t key_algo = 1;
    Bytes public_key = filler(256, 3);
    Bytes exponent = {0x00, 0x01, 0x00, 0x01};
    std::optional<uint16_t> key_info_len = std::nullopt; // default: public key + exponent + 6
    uint8_t key_version = 'A';
    std::string product_name = "Development Sorrel Key";
    std::optional<Bytes> signature = filler(256, 4);
};

// Appends tags 1 to 6, 17 to 23 and 7 (the Signed Hash last), without pad runs.
inline RecordBuilder &v2_tlvs(RecordBuilder &b, const V2Fields &f = {}) {
    b.tlv(1, f.env_version).tlv(2, f.key_usage).tlv(3, f.start_timestamp).tlv(4, f.end_timestamp);
    b.tlv(5, {f.key_format}).header(6, 0);
    return key_tlvs(b, 17, f.key_algo, f.public_key, f, 7);
}

inline RecordBuilder v2_record(const V2Fields &f = {}) {
    RecordBuilder b = RecordBuilder::v2(f.record_tag, f.key_id);
    return v2_tlvs(b, f);
}

// The key part of a record parsed from the default fields, in either version's struct: the
// modulus (passed in, as the versions name it differently) and the signature copied with a zero
// byte after them, the exponent as a number. Call it under ASSERT_NO_FATAL_FAILURE.
template <class Record>
void expect_default_key(const Record &rec, const uint8_t *modulus, uint16_t modulus_size, const Bytes &want_modulus,
                        const Bytes &want_signature) {
    EXPECT_EQ(1, rec.key_type);
    EXPECT_EQ(266, rec.key_info_len);
    ASSERT_EQ(256, modulus_size);
    ASSERT_EQ(256u, want_modulus.size());
    EXPECT_EQ(0, std::memcmp(modulus, want_modulus.data(), 256));
    EXPECT_EQ(0, modulus[256]);
    EXPECT_EQ(4, rec.pub_exp_size);
    EXPECT_EQ(65537u, rec.pub_exp);
    EXPECT_EQ('A', rec.key_version);
    ASSERT_EQ(256, rec.key_signature_size);
    ASSERT_EQ(256u, want_signature.size());
    EXPECT_EQ(0, std::memcmp(rec.key_signature, want_signature.data(), 256));
    EXPECT_EQ(0, rec.key_signature[256]);
}

using cstest::DebugClasses;

// A walk position over a buffer, as the callers of the parsers keep it.
struct Walk {
    explicit Walk(Bytes &buffer)
        : base(buffer.data()), cursor(buffer.data()), size(static_cast<uint32_t>(buffer.size())) {}
    Walk(uint8_t *data, uint32_t n) : base(data), cursor(data), size(n) {}
    cs_status v1(code_sign_key_record &rec) { return code_sign_parse_key_record(&cursor, &rec, &list_offset, size); }
    cs_status v2(code_sign_key_record_v2 &rec) {
        return code_sign_parse_key_record_v2(&cursor, &rec, &list_offset, size);
    }
    // The two cursors always agree.
    [[nodiscard]] bool consistent() const { return cursor == base + list_offset && list_offset <= size; }

    uint8_t *base;
    uint8_t *cursor;
    uint32_t size;
    uint32_t list_offset = 0;
};

} // namespace keytest
