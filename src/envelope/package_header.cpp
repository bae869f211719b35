#include "envelope/package_header.hpp"

#include <codesign/diag.h>

#include <climits>

#include "common/status_codes.hpp"

namespace cs::package_header {
namespace {

constexpr std::uint32_t kBuilderLengthLimit = 0x20000; // lengths the builder writes are at least 1 and below this

constexpr std::size_t align4(std::size_t offset) noexcept { return (offset + 3) & ~std::size_t{3}; }

// 0, or kGeneralFailure after the reader's message.
cs_status check_length(std::uint32_t length, std::uint32_t header_length, Reader reader) noexcept {
    const bool locator = reader == Reader::image_locator;
    if (locator && (length == 0 || length >= kBuilderLengthLimit)) {
        cs_printf_trace("Invalid file format.\n");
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

} // namespace

void report_truncated(const char *path, std::size_t offset) noexcept {
    cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: image header runs past the end of the file at offset %zu\n", path,
                   offset);
}

cs_status find_tlv(ByteView file, std::uint32_t header_length, std::uint32_t type, const char *path, Reader reader,
                   Tlv &found) noexcept {
    // Each TLV: take its type and length, check the length, take its value.
    std::size_t at = kFirstTlvOffset;
    do {
        ByteReader in(file);
        std::uint32_t tlv_type = 0;
        std::uint32_t length = 0;
        if (!in.seek(at) || !in.u32(tlv_type) || !in.u32(length)) {
            report_truncated(path, at);
            return cs::status::kMalformedImage;
        }
        if (const cs_status status = check_length(length, header_length, reader); status != cs::status::kOk) {
            return status;
        }
        const std::size_t value_offset = in.offset();
        ByteView value;
        if (!in.bytes(length, value) || (reader == Reader::image_locator && in.offset() > INT32_MAX)) {
            report_truncated(path, value_offset);
            return cs::status::kMalformedImage;
        }
        if (tlv_type == type) {
            found = Tlv{value, value_offset};
            return cs::status::kOk;
        }
        at = align4(in.offset());
    } while (at < header_length);
    return cs::status::kSignatureNotPresent;
}

} // namespace cs::package_header
