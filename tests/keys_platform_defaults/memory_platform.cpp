// SPDX-License-Identifier: Apache-2.0
#include "memory_platform.hpp"

#include <codesign/platform.h>

#include <algorithm>
#include <cstring>

namespace memplat {
namespace {

struct Handle {
    bool open = false;
    uint32_t type = 0;
};

std::array<Storage, kStorageTypes> g_storages;
std::array<unsigned, kStorageTypes> g_opens{};
std::array<Handle, 8> g_handles;

// Handles count from 1, so handle 1 is slot 0. Zero, negative, too large or closed handles give
// null, which the calls below turn into -1.
Handle *find(int handle) {
    if (handle < 1 || handle > static_cast<int>(g_handles.size()) || !g_handles[handle - 1].open) return nullptr;
    return &g_handles[handle - 1];
}

} // namespace

std::array<Storage, kStorageTypes> &storages() { return g_storages; }
std::array<unsigned, kStorageTypes> &opens() { return g_opens; }
int open_handles() {
    return static_cast<int>(std::count_if(g_handles.begin(), g_handles.end(), [](const Handle &h) { return h.open; }));
}
// Leaves the handle slots alone, so a handle still open stays counted.
void reset() {
    g_storages = {};
    g_opens = {};
}

} // namespace memplat

using memplat::g_handles;

extern "C" {

int platform_get_dev_image_load_status(void) { return 0; }
const platform_code_sign_info *platform_get_code_sign_info(int) { return nullptr; }
const platform_code_sign_info *platform_get_code_sign_info_from_module(int, int, int) { return nullptr; }
int get_udev_mntpath(const char *, char **) { return -1; }

int platform_map_device_path(const char *path, char *out, size_t out_size) {
    const size_t n = std::strlen(path);
    // Leaves room for the terminator: a path of 4 characters needs an out_size of at least 5.
    if (n >= out_size) return -1;
    std::memcpy(out, path, n + 1);
    return 0;
}

int platform_open_code_sign_storage(uint32_t storage_type, int) {
    if (storage_type >= memplat::kStorageTypes) return -1;
    // Counted before the presence check, so failed attempts on an absent storage show up too.
    ++memplat::g_opens[storage_type];
    if (!memplat::g_storages[storage_type].present) return -1;
    for (size_t i = 0; i < g_handles.size(); ++i) {
        if (!g_handles[i].open) {
            g_handles[i] = {true, storage_type};
            // The lowest free slot is used; with all eight taken, the open fails.
            return static_cast<int>(i) + 1;
        }
    }
    return -1;
}

int platform_stat_code_sign_storage(int handle, uint32_t *size) {
    const auto *h = memplat::find(handle);
    if (h == nullptr) return -1;
    *size = static_cast<uint32_t>(memplat::g_storages[h->type].bytes.size());
    return 0;
}

int platform_read_code_sign_storage(int handle, void *buffer, uint32_t size) {
    const auto *h = memplat::find(handle);
    if (h == nullptr) return -1;
    const auto &bytes = memplat::g_storages[h->type].bytes;
    // Reads start at the first byte each time, as a handle keeps no position. Asking for 16 bytes
    // of a 10-byte storage returns 10.
    const size_t n = std::min<size_t>(size, bytes.size());
    if (n != 0) std::memcpy(buffer, bytes.data(), n);
    return static_cast<int>(n);
}

// Stores nothing and reports 0 for an open handle.
int platform_write_code_sign_storage(int handle, uint32_t, const void *, uint32_t) {
    return memplat::find(handle) == nullptr ? -1 : 0;
}

int platform_close_code_sign_storage(int handle) {
    auto *h = memplat::find(handle);
    if (h == nullptr) return -1;
    *h = {};
    return 0;
}

} // extern "C"
