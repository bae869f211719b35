// SPDX-License-Identifier: Apache-2.0
// The test controls of the key storage calls, as the storage code reads them.
#pragma once

#include <cstdint>
#include <optional>

namespace cs::host {

inline constexpr uint32_t kStorageTypes = 5;

struct StorageControl {
    unsigned failing = 0;                 // CS_HOST_CALL_* bits of the calls that fail
    std::optional<uint32_t> size;         // what stat reports instead of the file's size
    std::optional<int32_t> read_count;    // what read moves at most and returns
    std::optional<int32_t> write_count;   // the same for write
};

// The controls of a storage type below kStorageTypes.
const StorageControl &storage_control(uint32_t storage_type) noexcept;

// Counts one call of the storage calls (a CS_HOST_CALL_* bit).
void count_storage_call(unsigned call) noexcept;

} // namespace cs::host
