// SPDX-License-Identifier: Apache-2.0
// The signature envelope on the wire: a fixed 12-byte prefix (version TLV, header length TLV)
// followed by a TLV region of H bytes that ends on a multiple of 4, padded with 0xEB bytes.
#pragma once

#include <codesign/diag.h>
#include <codesign/envelope.h>

#include <cstddef>
#include <cstdint>

#include "common/status_codes.hpp"

namespace cs::envelope {

// Wire constants, one per line.
inline constexpr std::size_t kTlvHeaderSize = 3;   // tag byte and a big-endian 16-bit length
inline constexpr std::size_t kPrefixSize = 12;     // version TLV (5 bytes) and header length TLV (7 bytes)
inline constexpr std::uint8_t kSupportedMajor = 1;
inline constexpr std::uint8_t kSupportedMinor = 1;
inline constexpr std::uint16_t kVersionLength = 2;
inline constexpr std::uint16_t kHdrLengthLength = 4;
inline constexpr std::uint16_t kKeyIdLength = 8;
inline constexpr std::uint16_t kSignatureLength2048 = 256;
inline constexpr std::uint16_t kSignatureLength4096 = 512;
inline constexpr std::uint8_t kPadByte = CS_ENV_PAD_BYTE;
inline constexpr std::size_t kPadAlignment = 4;
// The values of the digest algorithm and modulus size fields that verification takes.
inline constexpr std::uint8_t kDigestSha512 = 0;
inline constexpr std::uint8_t kDigestSha3_384 = 4;
inline constexpr std::uint8_t kModSize2048 = 0;
inline constexpr std::uint8_t kModSize4096 = 2;

// Tags 0 to 32 are recorded in the seen-tags bitfield, so each may occur once.
inline constexpr std::uint8_t kLastRecordedTag = 32;
// The version and header length TLVs of the prefix are recorded before the region is read.
inline constexpr std::uint32_t kPrefixBits = 0x3;
// The three signer identity sub-tags (4, 5, 6).
inline constexpr std::uint32_t kSignerIdBits = 0x38;

[[nodiscard]] constexpr bool is_recorded(std::uint8_t tag) noexcept { return tag <= kLastRecordedTag; }

// Bit (tag - 1) for tags 1 to 32, bit 31 for tag 0.
[[nodiscard]] constexpr std::uint32_t tag_bit(std::uint8_t tag) noexcept {
    return tag == 0 ? (1u << 31) : (1u << (tag - 1));
}

// Whether a parsed envelope (signature or LDWM) records tag in its bitfield.
template <class Envelope> [[nodiscard]] constexpr bool has_tag(const Envelope &env, std::uint8_t tag) noexcept {
    return (env.bitfield & tag_bit(tag)) != 0;
}

// The checks both envelope parsers (signature and LDWM) make on their seen-tags bitfield, each
// failure reported. A region tag is recorded as it is met: kEnvDuplicate when it was seen before
// (tags above kLastRecordedTag are not recorded).
[[nodiscard]] inline cs_status record_tag(std::uint32_t &bitfield, std::uint8_t tag) noexcept {
    if (!is_recorded(tag)) {
        return cs::status::kOk;
    }
    if ((bitfield & tag_bit(tag)) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nType %d already visited", tag);
        return cs::status::kEnvDuplicate;
    }
    bitfield |= tag_bit(tag);
    return cs::status::kOk;
}
// After the walk: kEnvMissingFields unless every required tag was seen.
[[nodiscard]] inline cs_status required_tags_seen(std::uint32_t bitfield) noexcept {
    if ((bitfield & CS_ENV_REQUIRED_MASK) != CS_ENV_REQUIRED_MASK) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nMissing some envelope fields, bitfield = 0x%x", bitfield);
        return cs::status::kEnvMissingFields;
    }
    return cs::status::kOk;
}

// The one-byte parameter tags of an LDWM envelope (tags 1 to 6 are those of the signature envelope).
// The numbers are fixed by the envelope format.
namespace ldwm {
enum Tag : std::uint8_t {
    kTagKeyType = 7,
    kTagLdwmAlgorithm = 8,
    kTagLdwmSignatureType = 9,
    kTagLdwmW = 10,
    kTagMtsParameter = 11,
    kTagApathParameter = 12,
};
} // namespace ldwm

static_assert((tag_bit(CS_ENV_TAG_VERSION) | tag_bit(CS_ENV_TAG_HDR_LENGTH)) == kPrefixBits);
static_assert((tag_bit(CS_ENV_TAG_SIGNER_NAME) | tag_bit(CS_ENV_TAG_CA_SERIAL) | tag_bit(CS_ENV_TAG_CA_NAME)) ==
              kSignerIdBits);

} // namespace cs::envelope
