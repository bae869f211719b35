// SPDX-License-Identifier: Apache-2.0
#include "envelope/package_header.hpp"

#include <codesign/diag.h>

#include <climits>

#include "common/checked.hpp"

namespace cs::package_header {
namespace {

constexpr std::uint32_t kBuilderLengthLimit = 0x20000; // lengths the builder writes are at least 1 and below this

} // namespace

void report_truncated(const char *path, std::size_t offset) noexcept {
    cs_debug_print(CS_DEBUG_ERRORS, "\nFile %s: image header runs past the end of the file at offset %zu\n", path,
                   offset);
}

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

bool value_fits(std::size_t value_offset, std::uint32_t length, std::size_t file_size, Reader reader) noexcept {
    if (!cs::range_within<std::size_t>(value_offset, length, file_size)) {
        return false;
    }
    // Offsets the locator hands out are signed 32-bit numbers.
    return reader != Reader::image_locator || value_offset + length <= INT32_MAX;
}

} // namespace cs::package_header
