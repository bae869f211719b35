// SPDX-License-Identifier: Apache-2.0
// The in-library key storage over the built-in images: the same open/stat/read/close shape as
// the platform's storage, with handles 10, 11 and 12 for storage types 0, 1 and 2, and the
// software getter that copies an image out through it.
#include <codesign/diag.h>
#include <codesign/keys.h>

#include "common/status_codes.hpp"
#include "keys/builtin_keystore.hpp"
#include "keys/key_storage_copy.hpp"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kFirstHandle = 10;

// The image behind a handle of cs_open_code_sign_storage, if it is one.
std::optional<std::span<const uint8_t>> image_of(int handle) noexcept {
    if (handle < kFirstHandle) {
        return std::nullopt;
    }
    return cs::builtin_image(static_cast<uint32_t>(handle - kFirstHandle));
}

constexpr cs::StorageCalls kBuiltinCalls{
    cs_open_code_sign_storage,
    cs_stat_code_sign_storage,
    cs_read_code_sign_storage,
    cs_close_code_sign_storage,
};

} // namespace

extern "C" {

int cs_open_code_sign_storage(uint32_t storage_type, int /*mode*/) {
    if (!cs::builtin_image(storage_type)) {
        return -1;
    }
    return kFirstHandle + static_cast<int>(storage_type);
}

int cs_stat_code_sign_storage(int handle, uint32_t *size) {
    const auto image = image_of(handle);
    if (!image || size == nullptr) {
        return -1;
    }
    *size = static_cast<uint32_t>(image->size());
    return 0;
}

// Copies from the start of the handle's image and returns the number of bytes copied: length,
// or the image's size when length asks for more than the image holds (nothing is read past
// it). Any other handle copies nothing and returns length.
int cs_read_code_sign_storage(int handle, void *buffer, uint32_t length) {
    const auto image = image_of(handle);
    if (!image) {
        return static_cast<int>(length);
    }
    if (buffer == nullptr) {
        return 0;
    }
    const auto count = std::min<std::size_t>(length, image->size());
    if (count != 0) {
        std::memcpy(buffer, image->data(), count);
    }
    return static_cast<int>(count);
}

int cs_close_code_sign_storage(int /*handle*/) { return 0; }

// On 0 the caller owns *buffer, a copy of the built-in image (release with free()).
cs_status code_sign_get_soft_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type) {
    if (buffer == nullptr || size == nullptr) {
        return cs::status::kGeneralFailure;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nGetting software key record buffer for storage %d",
                   static_cast<int>(storage_type));
    return cs::copy_key_storage(kBuiltinCalls, storage_type, buffer, size);
}

} // extern "C"
