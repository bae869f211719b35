// SPDX-License-Identifier: Apache-2.0
// A key storage buffer handed out by a getter, released when it goes out of scope, and the
// choice of walker its records need.
#pragma once

#include <codesign/keys.h>
#include <codesign/verify.h>

#include <cstdint>

#include "common/alloc.hpp"

namespace cs::verify {

struct KeyStorageBuffer {
    cs::HeapPtr<std::uint8_t> bytes;
    std::uint32_t size = 0;

    // Fetches storage_type from the built-in images (software) or from the platform.
    [[nodiscard]] cs_status fetch(std::uint32_t storage_type, bool software) noexcept {
        std::uint8_t *buffer = nullptr;
        std::uint32_t length = 0;
        const cs_status status = software ? code_sign_get_soft_key_record_buffer(&buffer, &length, storage_type)
                                          : code_sign_get_platform_key_record_buffer(&buffer, &length, storage_type);
        if (status == 0) {
            bytes.reset(buffer);
            size = length;
        }
        return status;
    }
    // The size as the walkers take it (a signed 32-bit count).
    [[nodiscard]] std::int32_t walk_size() const noexcept { return static_cast<std::int32_t>(size); }
};

// Version-2 records come only from the platform getter when the hardware key source is in use;
// asked anew for every walk.
[[nodiscard]] inline bool use_v2_records(std::uint32_t operation_type) noexcept {
    return (operation_type & CS_OP_SOFTWARE_KEYS) == 0 && cs_is_sorrel_keys() == 1;
}

} // namespace cs::verify
