// SPDX-License-Identifier: Apache-2.0
// Gathering a range of an image that a list of buffers forms.
#include "common/status_codes.hpp"

#include <codesign/diag.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

namespace {

std::span<const uint8_t> entry_bytes(const code_sign_buflist &entry) noexcept {
    return {entry.data, static_cast<std::size_t>(entry.length)};
}

} // namespace

extern "C" {

// Copies length bytes at image offset into dst (length bytes, caller-owned). The walk never
// looks at an entry past the one that holds the last byte copied.
cs_status code_sign_copy_data_from_buflist(uint8_t *dst, const code_sign_buflist *buflist, int32_t total_size,
                                           int32_t offset, int32_t length) {
    const int64_t end = int64_t{offset} + length;
    if (offset < 0 || end > total_size) {
        cs_debug_print(CS_DEBUG_VERBOSE,
                       "%s: Trying to copy from buffer out of bounds. Full buffer size: %d, (offset + copysize):%d",
                       __func__, total_size, static_cast<int32_t>(static_cast<uint32_t>(end)));
        return cs::status::kNoMemory;
    }
    if (length <= 0) {
        return 0;
    }
    if (dst == nullptr || buflist == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Invalid argument", __func__);
        return cs::status::kBadCallerArgument;
    }

    // Find the entry that holds offset; empty entries, and an entry that ends exactly at
    // offset, are passed over.
    std::size_t index = 0;
    int64_t inner = offset;
    for (;; ++index) {
        if (buflist[index].length < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Buffer list entry %d has a negative length (%d)", __func__,
                           static_cast<int>(index), buflist[index].length);
            return cs::status::kBadCallerArgument;
        }
        if (buflist[index].length > inner) {
            break;
        }
        inner -= buflist[index].length;
    }

    const std::span<uint8_t> out(dst, static_cast<std::size_t>(length));
    std::size_t copied = 0;
    while (copied < out.size()) {
        const code_sign_buflist &entry = buflist[index];
        if (entry.length < 0) {
            cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Buffer list entry %d has a negative length (%d)", __func__,
                           static_cast<int>(index), entry.length);
            return cs::status::kBadCallerArgument;
        }
        const std::span<const uint8_t> rest = entry_bytes(entry).subspan(static_cast<std::size_t>(inner));
        const std::size_t n = std::min(rest.size(), out.size() - copied);
        if (n != 0) {
            std::memcpy(out.subspan(copied, n).data(), rest.data(), n);
            copied += n;
        }
        ++index;
        inner = 0;
    }
    return 0;
}

} // extern "C"
