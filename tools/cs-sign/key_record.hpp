// SPDX-License-Identifier: Apache-2.0
// Key records of both versions. Version 1 (tag 0xAE): tag, length, start magic, TLVs 1 to 8,
// 0xEB pad runs, end magic. Version 2 (tag 0xBE, or 0xCE when signed): the same frame with an
// 8-byte key identifier after the start magic, TLVs 1 to 7 and 17 to 23, 0xED pad runs.
// The key signature (v1 tag 8, v2 tag 7) covers the whole record except its own TLV.
#pragma once

#include "bytes.hpp"
#include "envelope.hpp"
#include "rsa_key.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace cssign {

// Wire constants of the key records: one line per value, alike in form to the envelope's
// (envelope.hpp) by design.
inline constexpr uint8_t kKeyRecordV1Tag = 0xAE;
inline constexpr uint8_t kKeyRecordV2Tag = 0xBE;
inline constexpr uint8_t kKeyRecordV2SignedTag = 0xCE;
inline constexpr uint32_t kKeyRecordStartMagic = 0xAB1234CD;
inline constexpr uint32_t kKeyRecordEndMagic = 0xBEEFCAFE;
inline constexpr uint8_t kKeyRecordV1Pad = 0xEB;
inline constexpr uint8_t kKeyRecordV2Pad = 0xED;

enum class KeyRecordFormat { V1, V2, V2Signed };

struct KeyRecordParams {
    KeyRecordFormat format = KeyRecordFormat::V1;
    Bytes public_key;         // RSA modulus, or the LDWM public key value
    uint64_t pub_exp = 0;     // RSA only
    bool ldwm = false;        // v2: an LDWM public key (exponent TLV of length 0)
    size_t exponent_size = 4; // 3 or 4 bytes on the wire (RSA)
    uint8_t key_type = 1;
    uint8_t algorithm = 1;    // v1 tag 2 (signature algorithm), v2 tag 18 (key algorithm)
    uint8_t key_version = 'A';
    Bytes product_name;
    std::optional<uint16_t> key_info_length; // default: public key + exponent + 6
    bool revoked = false;                    // start magic 0
    size_t align = 8;                        // pad runs make the record a multiple of this (1: none)
    // One member per record field (data alike in form to the envelope's params by design).
    // Version 2 fields.
    uint64_t key_id = 0;
    uint16_t env_version = 1;
    uint16_t key_usage = 1;
    uint64_t start_timestamp = 0;
    uint64_t end_timestamp = 0;
    uint8_t key_format = 1;
    std::optional<uint16_t> key_payload_length; // default: the bytes after tag 6 up to the signature
    // TLV order (empty: the default order of the version) and TLVs given on the command line.
    std::vector<int> order;
    std::vector<TlvArg> tlvs;
    // The key signature: made with `signer` over the signed parts, or taken as given.
    const RsaKey *signer = nullptr;
    SignaturePayload payload = SignaturePayload::DigestInfo;
    Bytes raw_signature;
};

struct BuiltKeyRecord {
    Bytes bytes;
    std::optional<size_t> signature_tlv_offset; // the Signed Hash TLV's tag byte
    size_t signature_length = 0;
};

// Default orders: v1 1..8 (8 only when signed); v2 1..6, 17..23, then 7 when signed.
std::vector<int> default_key_record_order(const KeyRecordParams &params);
BuiltKeyRecord build_key_record(const KeyRecordParams &params);

// SHA-512 over a record's signed parts: everything but the TLV at `signature_tlv_offset`
// (3 header bytes and `signature_length` value bytes).
Bytes key_record_signed_digest(std::span<const uint8_t> record, size_t signature_tlv_offset, size_t signature_length);

} // namespace cssign
