// SPDX-License-Identifier: Apache-2.0
// The platform's key storages: the getters (platform layer or the Sorrel hardware key source)
// and the writer.
#include <codesign/diag.h>
#include <codesign/keys.h>
#include <codesign/platform.h>

#include "common/status_codes.hpp"
#include "keys/key_storage_copy.hpp"

#include <cstdio>

namespace {

constexpr int kModeWrite = 1;

constexpr cs::StorageCalls kPlatformCalls{
    platform_open_code_sign_storage,
    platform_stat_code_sign_storage,
    platform_read_code_sign_storage,
    platform_close_code_sign_storage,
};

// The Sorrel source hands out the whitelist for the primary storage and the root key for the
// revocation storage; every other storage is empty. It never fails.
cs_status get_sorrel_key_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type) noexcept {
    uint16_t sorrel_size = 0;
    uint8_t *keys = nullptr;
    if (storage_type == CS_KEY_STORAGE_PRIMARY) {
        keys = cs_read_sorrel_whitelist_keys(&sorrel_size);
    } else if (storage_type == CS_KEY_STORAGE_REVOCATION) {
        keys = cs_read_sorrel_rootkey(&sorrel_size);
    }
    *buffer = keys;
    *size = sorrel_size;
    return cs::status::kOk;
}

} // namespace

extern "C" {

// On 0 the caller owns *buffer (release with free()); it may be null with *size 0 under the
// Sorrel source. On failure *buffer is null.
cs_status code_sign_get_platform_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type) {
    if (buffer == nullptr || size == nullptr) {
        return cs::status::kGeneralFailure;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nGetting key record buffer for storage %d", static_cast<int>(storage_type));
    if (cs_is_sorrel_keys() == 1) {
        return get_sorrel_key_buffer(buffer, size, storage_type);
    }
    return cs::copy_key_storage(kPlatformCalls, storage_type, buffer, size);
}

cs_status code_sign_get_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size) {
    return code_sign_get_platform_key_record_buffer(buffer, size, CS_KEY_STORAGE_REVOCATION);
}

cs_status code_sign_get_sec_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size) {
    return code_sign_get_platform_key_record_buffer(buffer, size, CS_KEY_STORAGE_SEC_ROLLOVER);
}

// Writes length bytes of buffer at offset of a platform storage; the caller keeps the buffer.
cs_status code_sign_write_platform_key_record_buffer(uint32_t storage_type, uint32_t offset, const uint8_t *buffer,
                                                     uint32_t length) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\nOpen storage type: %d", static_cast<int>(storage_type));
    const int handle = platform_open_code_sign_storage(storage_type, kModeWrite);
    if (handle == -1) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%%Error : Unable to get the handle for the key storage");
        return cs::status::kInvalidKeyStorageHandle;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\nWriting %d bytes at offset %d", static_cast<int>(length),
                   static_cast<int>(offset));
    std::fflush(stdout);
    const int written = platform_write_code_sign_storage(handle, offset, buffer, length);
    if (written < 0 || static_cast<uint32_t>(written) != length) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%%Error :  Bytes written (%d), asked to write(%d)", written,
                       static_cast<int>(length));
        platform_close_code_sign_storage(handle);
        return cs::status::kKeyStorageWriteFailure;
    }
    platform_close_code_sign_storage(handle);
    return cs::status::kOk;
}

} // extern "C"
