// The image header of an image or package file: its length HL (big-endian) at offset 64 and,
// from offset 144 up to HL, TLVs of a 4-byte type, a 4-byte length N and N value bytes, each
// next one starting at the next multiple of four. Header TLV 12 holds the signature envelope.
#pragma once

#include <codesign/locate.h>
#include <codesign/status.h>

#include <cstddef>
#include <cstdint>

#include "common/byte_reader.hpp"

namespace cs::package_header {

inline constexpr std::size_t kHeaderLengthOffset = 64;
inline constexpr std::size_t kMinimumFileSize = kHeaderLengthOffset + 4;
inline constexpr std::size_t kFirstTlvOffset = 144;
inline constexpr std::size_t kTlvHeaderSize = 8;
inline constexpr std::uint32_t kEnvelopeTlvType = CS_IMAGE_ENVELOPE_TLV_TYPE;

// The two readers of the header differ in one rule, on the TLVs they take:
// - image_locator hands the envelope's place out as signed 32-bit numbers and takes only TLV
//   lengths from 1 to below 0x20000, the lengths the package builder writes; a length out of
//   that range is "Invalid file format" (1), a value ending beyond INT32_MAX a malformed image.
// - package_verification verifies the mapped file in place and takes any TLV that lies inside
//   the file (it limits the file's size instead).
// Both refuse a TLV longer than the header (1), traced by the locator, a debug message of the
// verification.
enum class Reader { image_locator, package_verification };

struct Tlv {
    ByteView value;
    std::size_t value_offset = 0; // from the start of the file
};

// Walks the TLVs of file's header of header_length bytes (above kFirstTlvOffset) for the first
// of the given type. 0 with found set; kSignatureNotPresent when the header holds none;
// kMalformedImage for a TLV that runs past the end of the file; kGeneralFailure for a length
// the reader refuses. path names the file in messages.
cs_status find_tlv(ByteView file, std::uint32_t header_length, std::uint32_t type, const char *path, Reader reader,
                   Tlv &found) noexcept;

// The debug line for a header that runs past the end of the file at offset.
void report_truncated(const char *path, std::size_t offset) noexcept;

} // namespace cs::package_header
