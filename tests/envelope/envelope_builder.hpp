// SPDX-License-Identifier: Apache-2.0
// Builds signature envelopes byte by byte for the tests: the 12-byte prefix, a list of region
// TLVs (each an item of raw bytes whose first byte is its tag), the pad run and trailing bytes.
#pragma once

#include <codesign/diag.h>
#include <codesign/envelope.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/guarded_bytes.hpp"
#include "support/test_support.hpp"

namespace envtest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void put32(Bytes &out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// A TLV whose length field says `length`, followed by `value` (which may be shorter or longer).
inline Bytes tlv_declared(uint8_t tag, uint32_t length, const Bytes &value) {
    Bytes out{tag};
    put16(out, length);
    return out + value;
}

inline Bytes tlv(uint8_t tag, const Bytes &value) { return tlv_declared(tag, static_cast<uint32_t>(value.size()), value); }

inline Bytes byte_tlv(uint8_t tag, uint8_t value) { return tlv(tag, Bytes{value}); }

// n bytes that differ from one signature to the next: byte i is i * 7 + seed.
inline Bytes signature_bytes(std::size_t n, uint8_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + seed);
    return out;
}

inline const std::string kSignerName = "CN=Test Signer;OU=Build;O=Device Maker";
inline const std::string kCaSerial = "0A1B2C3D";
inline const std::string kCaName = "Test Root CA";

inline Bytes signer_identity_value(const std::string &name = kSignerName, const std::string &serial = kCaSerial,
                                   const std::string &ca = kCaName) {
    return tlv(CS_ENV_TAG_SIGNER_NAME, text(name)) + tlv(CS_ENV_TAG_CA_SERIAL, text(serial)) +
           tlv(CS_ENV_TAG_CA_NAME, text(ca));
}

// An unknown-tag TLV (tag 40, which may repeat) that occupies exactly `total` bytes (at least 3).
inline Bytes filler(std::size_t total) {
    if (total < 3) throw std::logic_error("a TLV takes at least 3 bytes");
    return tlv(40, Bytes(total - 3, 0x5A));
}

struct Envelope {
    uint8_t major = 1;
    uint8_t minor = 1;
    std::vector<Bytes> tlvs;
    std::optional<Bytes> pads;          // default: the pad run the TLVs need
    std::optional<uint32_t> hdr_length; // default: TLVs and pads
    Bytes trailer;                      // bytes after the region

    [[nodiscard]] std::size_t tlv_bytes() const {
        std::size_t n = 0;
        for (const Bytes &t : tlvs) n += t.size();
        return n;
    }
    [[nodiscard]] static Bytes pads_for(std::size_t end) { return Bytes(end % 4 == 0 ? 0 : 4 - end % 4, 0xEB); }
    [[nodiscard]] Bytes pad_run() const { return pads ? *pads : pads_for(tlv_bytes()); }
    [[nodiscard]] uint32_t region_length() const {
        return hdr_length ? *hdr_length : static_cast<uint32_t>(tlv_bytes() + pad_run().size());
    }

    [[nodiscard]] Bytes build() const {
        Bytes out{CS_ENV_TAG_VERSION, 0, 2, major, minor, CS_ENV_TAG_HDR_LENGTH, 0, 4};
        put32(out, region_length());
        for (const Bytes &t : tlvs) out = out + t;
        return out + pad_run() + trailer;
    }

    // Envelope offset of the first TLV item with this tag.
    [[nodiscard]] int32_t offset_of(uint8_t tag) const {
        std::size_t at = 12;
        for (const Bytes &t : tlvs) {
            if (!t.empty() && t[0] == tag) return static_cast<int32_t>(at);
            at += t.size();
        }
        throw std::logic_error("no such tag");
    }

    Envelope &remove(uint8_t tag) {
        std::erase_if(tlvs, [tag](const Bytes &t) { return !t.empty() && t[0] == tag; });
        return *this;
    }
    Envelope &replace(uint8_t tag, const Bytes &item) {
        for (Bytes &t : tlvs) {
            if (!t.empty() && t[0] == tag) {
                t = item;
                return *this;
            }
        }
        throw std::logic_error("no such tag");
    }
    Envelope &insert_before(uint8_t tag, const Bytes &item) {
        for (auto it = tlvs.begin(); it != tlvs.end(); ++it) {
            if (!it->empty() && (*it)[0] == tag) {
                tlvs.insert(it, item);
                return *this;
            }
        }
        throw std::logic_error("no such tag");
    }
    Envelope &append(const Bytes &item) {
        tlvs.push_back(item);
        return *this;
    }
    // Appends an unknown-tag TLV so that the TLVs end at a region offset of `residue` mod 4.
    Envelope &end_at_residue(std::size_t residue) {
        const std::size_t end = tlv_bytes();
        std::size_t total = 3;
        while ((end + total) % 4 != residue % 4) ++total;
        return append(filler(total));
    }
};

// An envelope with every required tag, in the order 3, 7, 8, 9, 10, 11, 12, and valid codes:
// SHA-512, RSA, 2048-bit, production key, key version 'A', a 256-byte signature.
inline Envelope standard_envelope() {
    Envelope e;
    e.tlvs = {
        tlv(CS_ENV_TAG_SIGNER_ID, signer_identity_value()),
        byte_tlv(CS_ENV_TAG_DIGEST_ALGO, 0),
        byte_tlv(CS_ENV_TAG_SIGN_ALGO, 1),
        byte_tlv(CS_ENV_TAG_MOD_SIZE, 0),
        byte_tlv(CS_ENV_TAG_KEY_TYPE, 1),
        tlv(CS_ENV_TAG_SIGNATURE, signature_bytes(256, 1)),
        byte_tlv(CS_ENV_TAG_KEY_VERSION, 'A'),
    };
    return e;
}

inline Bytes key_id_tlv(uint64_t id) {
    Bytes value;
    put32(value, static_cast<uint32_t>(id >> 32));
    put32(value, static_cast<uint32_t>(id));
    return tlv(CS_ENV_TAG_KEY_ID, value);
}

using cstest::DebugClasses;

// A copy of exactly the given bytes, flush against a guard page, so that any read past them
// faults (and AddressSanitizer reports it too).
class HeapCopy {
public:
    // The copy ends at a guard page: a read past its last byte faults in every build.
    explicit HeapCopy(const Bytes &bytes, std::size_t size) : size_(size) {
        if (size > bytes.size()) throw std::logic_error("copy longer than its bytes");
        data_ = std::make_unique<cstest::GuardedBytes>(bytes.data(), size);
    }
    explicit HeapCopy(const Bytes &bytes) : HeapCopy(bytes, bytes.size()) {}
    [[nodiscard]] const uint8_t *data() const { return data_ ? data_->data() : nullptr; }
    [[nodiscard]] int32_t length() const { return static_cast<int32_t>(size_); }
    void reset() { data_.reset(); }

private:
    std::unique_ptr<cstest::GuardedBytes> data_;
    std::size_t size_;
};

// A record cleaned up when it goes out of scope.
struct ParsedEnvelope {
    code_sign_envelope_ env{};
    ParsedEnvelope() = default;
    ParsedEnvelope(const ParsedEnvelope &) = delete;
    ParsedEnvelope &operator=(const ParsedEnvelope &) = delete;
    ~ParsedEnvelope() { cs_cleanup_signature_envelope(&env); }
    [[nodiscard]] bool holds_no_buffers() const {
        return env.signer_name == nullptr && env.ca_serial_num == nullptr && env.ca_name == nullptr &&
               env.signature == nullptr && env.second_signature == nullptr;
    }
};

} // namespace envtest
