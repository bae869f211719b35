// SPDX-License-Identifier: Apache-2.0
// The image header of an image or package file: its length HL (big-endian) at offset 64 and,
// from offset 144 up to HL, TLVs of a 4-byte type, a 4-byte length N and N value bytes, each
// next one starting at the next multiple of four. Header TLV 12 holds the signature envelope.
#pragma once

#include <codesign/locate.h>
#include <codesign/status.h>

#include <cstddef>
#include <cstdint>

#include "common/status_codes.hpp"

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
// - package_verification verifies the file in place and takes any TLV that lies inside the
//   file (it limits the file's size instead).
// Both refuse a TLV longer than the header (1), traced by the locator, a debug message of the
// verification.
enum class Reader { image_locator, package_verification };

// Where a TLV's value lies in the file.
struct TlvPlace {
    std::size_t value_offset = 0;
    std::uint32_t length = 0;
};

// The debug line for a header that runs past the end of the file at offset.
void report_truncated(const char *path, std::size_t offset) noexcept;
// 0 for a TLV length the reader takes; otherwise kGeneralFailure, after the reader's message.
[[nodiscard]] cs_status check_length(std::uint32_t length, std::uint32_t header_length, Reader reader) noexcept;
// Whether length value bytes at value_offset lie in a file of file_size bytes, for the reader.
[[nodiscard]] bool value_fits(std::size_t value_offset, std::uint32_t length, std::size_t file_size,
                              Reader reader) noexcept;

// Walks the TLVs of the header of header_length bytes (above kFirstTlvOffset) for the first of
// the given type. File is what the header is read from: a mapped view or the open file, with
// u32_at(offset, out) (big-endian, false outside the file) and size(). 0 with found set;
// kSignatureNotPresent when the header holds none; kMalformedImage for a TLV that runs past the
// end of the file; kGeneralFailure for a length the reader refuses. path names the file in
// messages.
template <class File>
[[nodiscard]] cs_status find_tlv(const File &file, std::uint32_t header_length, std::uint32_t type, const char *path,
                                 Reader reader, TlvPlace &found) noexcept {
    std::size_t at = kFirstTlvOffset;
    do {
        // Take the type and the length, check the length, then the value's place.
        std::uint32_t tlv_type = 0;
        std::uint32_t length = 0;
        if (!file.u32_at(at, tlv_type) || !file.u32_at(at + 4, length)) {
            report_truncated(path, at);
            return cs::status::kMalformedImage;
        }
        if (const cs_status status = check_length(length, header_length, reader); status != cs::status::kOk) {
            return status;
        }
        const std::size_t value_offset = at + kTlvHeaderSize;
        if (!value_fits(value_offset, length, file.size(), reader)) {
            report_truncated(path, value_offset);
            return cs::status::kMalformedImage;
        }
        if (tlv_type == type) {
            found = TlvPlace{value_offset, length};
            return cs::status::kOk;
        }
        at = (value_offset + length + 3) & ~std::size_t{3};
    } while (at < header_length);
    return cs::status::kSignatureNotPresent;
}

} // namespace cs::package_header
