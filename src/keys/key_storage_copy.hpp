// SPDX-License-Identifier: Apache-2.0
// Copying a whole key storage into a heap buffer through one family of storage calls (the
// platform layer's, or the in-library storage over the built-in images).
#pragma once

#include <codesign/status.h>

#include <cstdint>

namespace cs {

// The open/stat/read/close shape shared by the platform storage and the in-library storage.
struct StorageCalls {
    int (*open)(uint32_t storage_type, int mode);
    int (*stat)(int handle, uint32_t *size);
    int (*read)(int handle, void *buffer, uint32_t length);
    int (*close)(int handle);
};

// Opens storage_type for reading, checks its size, reads all of it into a buffer from
// cs::alloc and closes it again. On 0 *buffer (released by the caller with free()) and *size
// are set; on any failure *buffer is null and the handle, if one was opened, is closed.
// Statuses: 57 no handle, 61 stat failed, 60 size 0 or >= 2^31, 2 no memory, 62 short read.
cs_status copy_key_storage(const StorageCalls &calls, uint32_t storage_type, uint8_t **buffer, uint32_t *size) noexcept;

} // namespace cs
