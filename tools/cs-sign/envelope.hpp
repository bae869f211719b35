// SPDX-License-Identifier: Apache-2.0
// Signature envelopes and LDWM envelopes: the fixed 12-byte prefix (version TLV and header
// length TLV), the TLV region in a chosen order, the 0xEB pad bytes, and where the signature
// fields ended up.
#pragma once

#include "bytes.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace cssign {

// Wire constants of the envelope: one line per tag or size, data alike in form to the key
// record's and package's constants (key_record.hpp, package.hpp) by design.
inline constexpr uint8_t kEnvTagSignerId = 3;
inline constexpr uint8_t kEnvTagSignerName = 4;
inline constexpr uint8_t kEnvTagCaSerial = 5;
inline constexpr uint8_t kEnvTagCaName = 6;
inline constexpr uint8_t kEnvTagDigestAlgo = 7;
inline constexpr uint8_t kEnvTagSignAlgo = 8;
inline constexpr uint8_t kEnvTagModSize = 9;
inline constexpr uint8_t kEnvTagKeyType = 10;
inline constexpr uint8_t kEnvTagSignature = 11;
inline constexpr uint8_t kEnvTagKeyVersion = 12;
inline constexpr uint8_t kEnvTagSecondSignature = 13;
inline constexpr uint8_t kEnvTagKeyId = 14;
inline constexpr uint8_t kEnvPadByte = 0xEB;
inline constexpr size_t kEnvPrefixSize = 12;
inline constexpr uint16_t kSecondSignatureLength = 256;

// A TLV given on the command line: it supplies the value of its tag where the tag appears in
// the order (standard tags included); TLVs whose tag the order does not name are appended.
// Kept apart from PackageTlv (package.hpp): an envelope TLV has an 8-bit tag and a 16-bit
// length, a package TLV a 32-bit type and length.
struct TlvArg {
    uint8_t tag = 0;
    Bytes value;
};

// How the TLV region ends and what surrounds it.
struct RegionLayout {
    std::optional<size_t> pad_count;    // 0xEB bytes after the TLVs; default: up to a multiple of 4
    std::optional<uint32_t> hdr_length; // the header length H written; default: TLVs + pad bytes
    size_t trailing = 0;                // zero bytes after the region (not counted in H)
};

struct SignerIdentity {
    Bytes name;
    Bytes ca_serial;
    Bytes ca_name;
};

// One field per envelope field, as in LdwmEnvelopeParams below: the two formats share their
// frame but not their fields, so each lists its own.
struct EnvelopeParams {
    uint8_t version_major = 1;
    uint8_t version_minor = 1;
    SignerIdentity signer;
    uint8_t digest_algo = 0;
    uint8_t sign_algo = 1;
    uint8_t mod_size = 0;
    uint8_t key_type = 1;
    uint8_t key_version = 'A';
    uint16_t signature_length = 256; // tag 11 value length
    bool second_signature = false;   // tag 13 present
    std::optional<uint64_t> key_id;  // tag 14 present
    Bytes signature;                 // tag 11 value; zero placeholder of signature_length when empty
    Bytes second_signature_value;    // tag 13 value; zero placeholder of 256 bytes when empty
    std::vector<int> order;          // tag order; empty: the default order
    std::vector<TlvArg> tlvs;
    RegionLayout layout;
};

struct BuiltEnvelope {
    Bytes bytes;
    uint32_t hdr_length = 0;
    std::optional<size_t> signature_tlv_offset;        // tag byte of the (last) tag 11 TLV
    std::optional<size_t> second_signature_tlv_offset; // tag byte of the (last) tag 13 TLV
    size_t signature_value_length = 0;                 // length of that tag 11 value
    // The signature length a reader ends up with: tag 11 sets it to its length, tag 13 to 256,
    // whichever comes later in the envelope. The image digest skips this + 3 bytes at each
    // signature field.
    uint16_t effective_signature_length = 0;
};

// The default order: 3, 7, 8, 9, 10, 11, 12, then 13 and 14 when present.
std::vector<int> default_envelope_order(const EnvelopeParams &params);
BuiltEnvelope build_envelope(const EnvelopeParams &params);

// The tag 3 value: sub-TLVs 4, 5 and 6 in that order.
Bytes signer_identity_value(const SignerIdentity &signer);

// One field per LDWM envelope field; kept apart from EnvelopeParams above: tags 7 to 12 mean
// other things in an LDWM envelope.
struct LdwmEnvelopeParams {
    uint8_t version_major = 129;
    uint8_t version_minor = 1;
    SignerIdentity signer;
    uint8_t key_type = 1;
    uint8_t ldwm_algo = 1;
    uint8_t ldwm_sig_type = 1;
    uint8_t ldwm_w_param = 1;
    uint8_t mts_param = 1;
    uint8_t apath_param = 1;
    uint8_t signature_tag = 13; // the LDWM signature travels as a TLV that readers skip
    Bytes ldwm_signature;       // empty: no signature TLV
    std::vector<int> order;     // empty: 3, 7, 8, 9, 10, 11, 12, then the signature tag
    std::vector<TlvArg> tlvs;
    RegionLayout layout;
};

Bytes build_ldwm_envelope(const LdwmEnvelopeParams &params);

} // namespace cssign
