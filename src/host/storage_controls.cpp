// SPDX-License-Identifier: Apache-2.0
// Test controls of the key storage calls: forced failures, sizes and byte counts, call counters.
#include <codesign/host.h>

#include "host/storage_controls.hpp"

#include <array>

namespace {

using cs::host::kStorageTypes;
using cs::host::StorageControl;

// Keeps one control entry per storage type and one counter per kind of call. The cs_host_*
// functions change or sum them, while the storage calls count themselves and look up their control
// through the two cs::host functions. g_call_counts runs parallel to this list, so a call's
// position here is its counter's index.
constexpr std::array<unsigned, 5> kCalls = {CS_HOST_CALL_OPEN, CS_HOST_CALL_STAT, CS_HOST_CALL_READ,
                                            CS_HOST_CALL_WRITE, CS_HOST_CALL_CLOSE};

std::array<StorageControl, kStorageTypes> g_controls;
std::array<unsigned, kCalls.size()> g_call_counts;

} // namespace

namespace cs::host {

// The index isn't checked here; callers must pass a type below kStorageTypes.
const StorageControl &storage_control(uint32_t storage_type) noexcept { return g_controls[storage_type]; }

void count_storage_call(unsigned call) noexcept {
    for (std::size_t i = 0; i < kCalls.size(); ++i) {
        if (kCalls[i] == call) {
            ++g_call_counts[i];
        }
    }
}

} // namespace cs::host

extern "C" {

int cs_host_fail_storage(uint32_t storage_type, unsigned calls) {
    if (storage_type >= kStorageTypes) {
        return -1;
    }
    // Replaces the earlier mask, so passing 0 lets every call through again.
    g_controls[storage_type].failing = calls;
    return 0;
}

int cs_host_set_storage_size(uint32_t storage_type, uint32_t size) {
    if (storage_type >= kStorageTypes) {
        return -1;
    }
    g_controls[storage_type].size = size;
    return 0;
}

int cs_host_set_storage_count(uint32_t storage_type, unsigned calls, int32_t count) {
    if (storage_type >= kStorageTypes) {
        return -1;
    }
    // A negative count lifts the control, while 0 is a real count: the call moves nothing and
    // returns 0. With 10, a read of 100 bytes from a 4-byte file moves 4 and still returns 10.
    const std::optional<int32_t> value = count < 0 ? std::nullopt : std::optional<int32_t>(count);
    StorageControl &control = g_controls[storage_type];
    if ((calls & CS_HOST_CALL_READ) != 0) {
        control.read_count = value;
    }
    if ((calls & CS_HOST_CALL_WRITE) != 0) {
        control.write_count = value;
    }
    return 0;
}

void cs_host_reset_controls(void) {
    g_controls = {};
    g_call_counts = {};
}

unsigned cs_host_storage_calls(unsigned calls) {
    unsigned total = 0;
    for (std::size_t i = 0; i < kCalls.size(); ++i) {
        if ((calls & kCalls[i]) != 0) {
            total += g_call_counts[i];
        }
    }
    return total;
}

} // extern "C"
