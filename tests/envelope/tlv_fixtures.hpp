// SPDX-License-Identifier: Apache-2.0
// Byte builders for envelope fixtures: TLVs with a 1-byte tag and 2-byte big-endian length, and
// a complete signature envelope to place in ELF notes and image headers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace envtest {

using Bytes = std::vector<uint8_t>;

inline Bytes tlv(uint8_t tag, const Bytes &value) {
    Bytes out{tag, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void put_be32(Bytes &out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v >> 24);
    out[at + 1] = static_cast<uint8_t>(v >> 16);
    out[at + 2] = static_cast<uint8_t>(v >> 8);
    out[at + 3] = static_cast<uint8_t>(v);
}

// The version TLV (major.minor), the header-length TLV and the region, padded with 0xEB bytes
// to a multiple of four.
inline Bytes envelope_from_region(uint8_t major, uint8_t minor, Bytes region) {
    while (region.size() % 4 != 0) region.push_back(0xEB);
    Bytes out{1, 0, 2, major, minor, 2, 0, 4, 0, 0, 0, 0};
    put_be32(out, 8, static_cast<uint32_t>(region.size()));
    out.insert(out.end(), region.begin(), region.end());
    return out;
}

// A signature envelope with every required tag: signer identity, SHA-512, RSA, 2048-bit,
// production key, a 256-byte signature of `signature_byte` and key version `key_version`
// (0: the key version tag is left out, which the parser reports as missing fields).
inline Bytes signature_envelope(uint8_t key_version = 'A', uint8_t signature_byte = 0x5C) {
    Bytes region = concat({tlv(3, concat({tlv(4, text("CN=Fixture;OU=Build;O=Maker")), tlv(5, {0x0A, 0x0B}),
                                          tlv(6, text("Fixture CA"))})),
                           tlv(7, {0}), tlv(8, {1}), tlv(9, {0}), tlv(10, {1}), tlv(11, Bytes(256, signature_byte))});
    if (key_version != 0) {
        region = concat({region, tlv(12, {key_version})});
    }
    return envelope_from_region(1, 1, region);
}

} // namespace envtest
