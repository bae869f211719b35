// SPDX-License-Identifier: Apache-2.0
// The TLV tags of both key record versions and the tag lists each version requires. A parsed
// record's bitlist has bit tag - 1 set for every key field tag it holds.
#pragma once

#include <cstdint>

namespace cs::keys {

[[nodiscard]] constexpr std::uint32_t tag_bit(std::uint8_t tag) noexcept { return 1u << (tag - 1); }
[[nodiscard]] constexpr bool has_tag(std::uint32_t bitlist, std::uint8_t tag) noexcept {
    return (bitlist & tag_bit(tag)) != 0;
}

namespace v1 {

// Tag numbers fixed by the stored record format.
enum Tag : std::uint8_t {
    kKeyType = 1,
    kSigAlgo = 2,
    kKeyInfoLength = 3, // encloses the Modulus and Public Exponent TLVs
    kModulus = 4,
    kPublicExponent = 5,
    kKeyVersion = 6,
    kProductName = 7,
    kSignedHash = 8,
};

inline constexpr std::uint32_t kKeyMask = 0xFF;         // tags 1 to 8
inline constexpr std::uint32_t kRolloverKeyMask = 0x7F; // tags 1 to 7: a rollover record need not be signed

[[nodiscard]] constexpr bool is_key_field(std::uint8_t tag) noexcept { return tag >= kKeyType && tag <= kSignedHash; }

} // namespace v1

namespace v2 {

// The version-2 tag numbers, fixed by its record format like version 1's above.
enum Tag : std::uint8_t {
    kEnvVersion = 1,
    kKeyUsage = 2,
    kStartTimestamp = 3,
    kEndTimestamp = 4,
    kKeyFormat = 5,
    kKeyPayloadLength = 6, // encloses the key fields that follow
    kSignedHash = 7,
    kKeyType = 17,
    kKeyAlgorithm = 18,
    kKeyInfoLength = 19, // encloses the Modulus and Public Exponent TLVs
    kModulus = 20,
    kPublicExponent = 21,
    kKeyVersion = 22,
    kProductName = 23,
};

inline constexpr std::uint32_t kUnsignedMask = 0x7F003F; // tags 1 to 6 and 17 to 23
inline constexpr std::uint32_t kSignedMask = 0x7F007F;   // the same and tag 7

[[nodiscard]] constexpr bool is_key_field(std::uint8_t tag) noexcept {
    return (tag >= kEnvVersion && tag <= kSignedHash) || (tag >= kKeyType && tag <= kProductName);
}

} // namespace v2

} // namespace cs::keys
