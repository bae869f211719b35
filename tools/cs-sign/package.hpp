// SPDX-License-Identifier: Apache-2.0
// Packages: a fixed header whose 32-bit big-endian header length HL sits at offset 64 and whose
// TLVs (4-byte type, 4-byte length, value, filler to a multiple of 4) start at offset 144, then
// the payload. The TLV of type 12 holds the signature envelope. The first 56 bytes are not
// covered by the signature (they are hashed as zeros).
#pragma once

#include "bytes.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace cssign {

// Wire constants of the package header, alike in form to the envelope's (envelope.hpp).
inline constexpr size_t kPackageHeaderLengthOffset = 64;
inline constexpr size_t kPackageTlvStart = 144;
inline constexpr uint32_t kPackageEnvelopeTlvType = 12;

// Kept apart from the envelope's TlvArg: a package TLV has a 32-bit type and length, an
// envelope TLV an 8-bit tag and a 16-bit length.
struct PackageTlv {
    uint32_t type = 0;
    Bytes value;
};

struct PackageParams {
    std::vector<PackageTlv> tlvs;              // the header TLVs other than the envelope, in order
    size_t envelope_index = SIZE_MAX;          // position of the envelope TLV among them (default: last)
    std::optional<uint32_t> header_length;     // HL written; default: the end of the last TLV
    Bytes prefix;                              // bytes at offset 0 (at most 56)
};

struct BuiltPackage {
    Bytes bytes;
    uint64_t envelope_offset = 0; // start of the type-12 TLV's value
    uint32_t header_length = 0;
};

// Builds the package header with `envelope` as the value of the type-12 TLV; the payload
// follows it.
BuiltPackage build_package(const PackageParams &params, const Bytes &envelope);

} // namespace cssign
