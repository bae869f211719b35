// SPDX-License-Identifier: Apache-2.0
// A platform layer kept in memory: five key storages and call counters, nothing else. It defines
// no hardware key source and no secondary-rollover function.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace memplat {

inline constexpr uint32_t kStorageTypes = 5;

struct Storage {
    bool present = false;
    std::vector<uint8_t> bytes;
};

// The storages the platform calls serve, and how often each type was opened.
std::array<Storage, kStorageTypes> &storages();
std::array<unsigned, kStorageTypes> &opens();
// Handles open now.
int open_handles();
void reset();

} // namespace memplat
