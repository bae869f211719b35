// SPDX-License-Identifier: Apache-2.0
#include "envelope/package_header.hpp"

#include <codesign/diag.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sys/types.h>

#include "common/byte_reader.hpp"
#include "common/checked.hpp"
#include "common/syscalls.hpp"

namespace cs::package_header {
namespace {

constexpr std::uint32_t kLengthLimit = 0x20000; // TLV lengths are at least 1 and below this

// 0 for a TLV length the format holds; otherwise kGeneralFailure, after the reader's message.
cs_status check_length(std::uint32_t length, std::uint32_t header_length, Reader reader) noexcept {
    const bool locator = reader == Reader::image_locator;
    if (length == 0 || length >= kLengthLimit) {
        if (locator) {
            cs_printf_trace("Invalid file format.\n");
        } else {
            cs_debug_print(CS_DEBUG_ERRORS, "Invalid file format: TLV length %u\n", length);
        }
        return cs::status::kGeneralFailure;
    }
    if (length > header_length) {
        if (locator) {
            cs_printf_trace("TLV length %d exceeds header\n", static_cast<int>(length));
        } else {
            cs_debug_print(CS_DEBUG_ERRORS, "TLV length %d exceeds header\n", static_cast<int>(length));
        }
        return cs::status::kGeneralFailure;
    }
    return cs::status::kOk;
}

// Whether length value bytes at value_offset lie in a file of file_size bytes, for the reader.
bool value_fits(std::size_t value_offset, std::uint32_t length, std::size_t file_size, Reader reader) noexcept {
    // This must come before the sum below: once the range lies in the file, value_offset + length
    // is at most file_size and cannot wrap.
    if (!cs::range_within<std::size_t>(value_offset, length, file_size)) {
        return false;
    }
    // Offsets the locator hands out are signed 32-bit numbers.
    return reader != Reader::image_locator || value_offset + length <= INT32_MAX;
}

// One read, retried when a signal interrupts it.
ssize_t read_some(int fd, std::uint8_t *out, std::size_t count) noexcept {
    while (true) {
        const ssize_t n = cs::sys::read(fd, out, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

} // namespace

HeaderFile::HeaderFile(int fd, std::size_t size) noexcept
    : fd_(fd), size_(size), piece_(cs::alloc_as<std::uint8_t>(kReadPiece)) {}

bool HeaderFile::read_at(std::size_t offset, std::uint8_t *out, std::size_t length) const noexcept {
    if (cs::sys::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    for (std::size_t done = 0; done < length;) {
        const ssize_t n = read_some(fd_, out + done, length - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool HeaderFile::load(std::size_t offset) noexcept {
    piece_offset_ = offset;
    piece_length_ = 0;
    const std::size_t want = std::min(kReadPiece, size_ - offset);
    if (cs::sys::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
    // A file that shrank since it was measured yields a shorter piece.
    while (piece_length_ < want) {
        const ssize_t n = read_some(fd_, piece_.get() + piece_length_, want - piece_length_);
        if (n <= 0) break;
        piece_length_ += static_cast<std::size_t>(n);
    }
    return true;
}

bool HeaderFile::u32_at(std::size_t offset, std::uint32_t &value) noexcept {
    if (!ok() || !cs::range_within<std::size_t>(offset, 4, size_)) return false;
    const bool in_piece = offset >= piece_offset_ && offset - piece_offset_ + 4 <= piece_length_;
    if (!in_piece && !load(offset)) return false;
    return ByteView(piece_.get(), piece_length_).u32_at(offset - piece_offset_, value);
}

void report_truncated(const char *path, std::size_t offset) noexcept {
    cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: image header runs past the end of the file at offset %zu\n", path,
                   offset);
}

cs_status find_tlv(HeaderFile &file, std::uint32_t header_length, std::uint32_t type, const char *path,
                   Reader reader, TlvPlace &found) noexcept {
    if (header_length > file.size()) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: header length %u exceeds the file size %zu\n", path,
                       header_length, file.size());
        return cs::status::kMalformedImage;
    }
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
