// SPDX-License-Identifier: Apache-2.0
// The image header of an image or package file: its length HL (big-endian) at offset 64 and,
// from offset 144 up to HL, TLVs of a 4-byte type, a 4-byte length N and N value bytes, each
// next one starting at the next multiple of four. Header TLV 12 holds the signature envelope.
#pragma once

#include <codesign/locate.h>
#include <codesign/status.h>

#include <cstddef>
#include <cstdint>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

namespace cs::package_header {

inline constexpr std::size_t kHeaderLengthOffset = 64;
inline constexpr std::size_t kMinimumFileSize = kHeaderLengthOffset + 4;
inline constexpr std::size_t kFirstTlvOffset = 144;
inline constexpr std::size_t kTlvHeaderSize = 8;
inline constexpr std::uint32_t kEnvelopeTlvType = CS_IMAGE_ENVELOPE_TLV_TYPE;
// The header is read in pieces of this size: one read per piece, whatever the TLVs hold.
inline constexpr std::size_t kReadPiece = 64 * 1024;

// Who reads the header. Both take the same TLVs: lengths from 1 to below 0x20000 (the lengths
// the package builder writes) and not above HL, lying inside the file. An empty TLV carries no
// field, and every TLV a header holds therefore takes at least 12 of its bytes, so a walk ends
// after at most HL / 12 TLVs. The readers differ only in how they say it:
// - image_locator traces a refused length, and hands the envelope's place out as signed 32-bit
//   numbers (a value ending beyond INT32_MAX is a malformed image);
// - package_verification writes a refused length as a debug message of the errors class.
enum class Reader { image_locator, package_verification };

// Where a TLV's value lies in the file.
struct TlvPlace {
    std::size_t value_offset = 0;
    std::uint32_t length = 0;
};

// The header as read from an open file: in pieces of kReadPiece bytes, each read once as the
// walk reaches it, so walking a header costs one read of it. A file that shrinks meanwhile only
// ends the reads; nothing is mapped.
class HeaderFile {
public:
    // size is the file's size as measured when it was opened; ok() says whether the piece
    // buffer could be allocated.
    HeaderFile(int fd, std::size_t size) noexcept;
    [[nodiscard]] bool ok() const noexcept { return piece_ != nullptr; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // The big-endian 32-bit number at offset; false when it does not lie in the file or cannot
    // be read.
    [[nodiscard]] bool u32_at(std::size_t offset, std::uint32_t &value) noexcept;
    // Reads exactly length bytes at offset into out; false when the file ends or fails first.
    [[nodiscard]] bool read_at(std::size_t offset, std::uint8_t *out, std::size_t length) const noexcept;

private:
    bool load(std::size_t offset) noexcept;

    int fd_;
    std::size_t size_;
    HeapPtr<std::uint8_t> piece_;
    std::size_t piece_offset_ = 0;
    std::size_t piece_length_ = 0;
};

// The debug line for a header that runs past the end of the file at offset.
void report_truncated(const char *path, std::size_t offset) noexcept;

// Walks the TLVs of the header of header_length bytes (above kFirstTlvOffset) for the first of
// the given type. 0 with found set; kSignatureNotPresent when the header holds none;
// kMalformedImage for a header longer than the file or a TLV that runs past its end, before a
// TLV is read; kGeneralFailure for a length the format does not hold (after the reader's
// message). path names the file in messages.
[[nodiscard]] cs_status find_tlv(HeaderFile &file, std::uint32_t header_length, std::uint32_t type,
                                 const char *path, Reader reader, TlvPlace &found) noexcept;

} // namespace cs::package_header
