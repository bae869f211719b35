// SPDX-License-Identifier: Apache-2.0
#include "keys/key_storage_copy.hpp"

#include <codesign/diag.h>

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

namespace cs {
namespace {

constexpr int kModeRead = 0;

// Closes the storage handle when the copy leaves, whatever the outcome.
class OpenStorage {
public:
    OpenStorage(const StorageCalls &calls, int handle) noexcept : calls_(calls), handle_(handle) {}
    ~OpenStorage() { calls_.close(handle_); }
    OpenStorage(const OpenStorage &) = delete;
    OpenStorage &operator=(const OpenStorage &) = delete;
    [[nodiscard]] int handle() const noexcept { return handle_; }

private:
    const StorageCalls &calls_;
    int handle_;
};

} // namespace

cs_status copy_key_storage(const StorageCalls &calls, uint32_t storage_type, uint8_t **buffer, uint32_t *size) noexcept {
    *buffer = nullptr;
    const int handle = calls.open(storage_type, kModeRead);
    if (handle == -1) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%%Error : Unable to get the handle for the key storage");
        return cs::status::kInvalidKeyStorageHandle;
    }
    // Built only after the -1 test, so close is never called with a failed handle.
    const OpenStorage storage(calls, handle);

    uint32_t storage_size = 0;
    if (calls.stat(storage.handle(), &storage_size) != 0) {
        return cs::status::kKeyStorageSizeUnavailable;
    }
    // Sizes of 2^31 and up turn negative here, so the single test below 1 rejects them along with
    // 0: 0x80000000 becomes -2147483648.
    const auto signed_size = static_cast<int32_t>(storage_size);
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%%Size of the platform key storage (%d)", signed_size);
    if (signed_size < 1) {
        return cs::status::kInvalidKeyStorageSize;
    }

    HeapPtr<uint8_t> copy = alloc_as<uint8_t>(storage_size);
    if (!copy) {
        return cs::status::kNoMemory;
    }
    const int bytes_read = calls.read(storage.handle(), copy.get(), storage_size);
    // Both sides are signed so that a read result of -1 counts as short; against the unsigned size
    // it would convert to 4294967295 and pass.
    if (bytes_read < signed_size) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%%Error :  Bytes read (%d), asked to read (%d)", bytes_read, signed_size);
        return cs::status::kKeyStorageReadFailure;
    }

    *buffer = copy.release();
    *size = storage_size;
    return cs::status::kOk;
}

} // namespace cs
