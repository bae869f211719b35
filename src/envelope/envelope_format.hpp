// The signature envelope on the wire: a fixed 12-byte prefix (version TLV, header length TLV)
// followed by a TLV region of H bytes that ends on a multiple of 4, padded with 0xEB bytes.
#pragma once

#include <codesign/envelope.h>

#include <cstddef>
#include <cstdint>

namespace cs::envelope {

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

// The one-byte parameter tags of an LDWM envelope (tags 1 to 6 are those of the signature envelope).
// The numbers are fixed by the envelope format; the key record tag lists (keys/key_record_tags.hpp)
// are alike in shape only.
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
