// SPDX-License-Identifier: Apache-2.0
// The key storages (files platform/keystore/T under the device root), the secondary rollover
// capability and the hardware key source.
//
// All of them share this one object file on purpose. libcodesign carries weak definitions of
// the hardware key source functions and refers to cs_platform_sec_rollover_key_supported only
// weakly; neither pulls a member out of a static libcodesign_host. Every program that uses
// libcodesign pulls this object in through the storage calls, and with it the strong
// definitions below, which then take the place of the weak ones. (With shared libraries the
// library's weak definitions look these up by name and hand over to them, whichever library
// the program names first.)
#include <codesign/host.h>
#include <codesign/keys.h>
#include <codesign/platform.h>

#include "host/device_files.hpp"
#include "host/storage_controls.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cs::host::kStorageTypes;
using cs::host::StorageControl;

constexpr int kModeRead = 0;
constexpr int kModeWrite = 1;

struct OpenStorage {
    bool in_use = false;
    uint32_t type = 0;
    int mode = kModeRead;
    int fd = -1;
};

// Handles are index + 1 into this table. Verifications run on several threads at once, so
// every storage call works on the table (and counts itself) under g_open_mutex.
std::array<OpenStorage, 16> g_open;
std::mutex g_open_mutex;

OpenStorage *find(int handle) noexcept {
    if (handle < 1 || handle > static_cast<int>(g_open.size()) || !g_open[handle - 1].in_use) {
        return nullptr;
    }
    return &g_open[handle - 1];
}

bool fails(const OpenStorage &storage, unsigned call) noexcept {
    return (cs::host::storage_control(storage.type).failing & call) != 0;
}

std::string storage_folder() { return cs::host::under_root("platform/keystore"); }

int open_storage_file(uint32_t type, int mode) {
    const std::string path = storage_folder() + "/" + std::to_string(type);
    if (mode == kModeWrite) {
        // A storage written for the first time is created, with its folders.
        ::mkdir(cs::host::under_root("platform").c_str(), 0755);
        ::mkdir(storage_folder().c_str(), 0755);
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The byte count a read or write moves: what was asked, at most a control's count, and never
// more than an int result can report.
uint32_t transfer_limit(uint32_t asked, const std::optional<int32_t> &count) noexcept {
    uint32_t limit = std::min<uint32_t>(asked, INT_MAX);
    if (count) {
        limit = std::min(limit, static_cast<uint32_t>(*count));
    }
    return limit;
}

uint8_t *read_sorrel_file(const char *name, uint16_t *size) {
    if (size == nullptr) {
        return nullptr;
    }
    *size = 0;
    const auto content = cs::host::read_file(cs::host::under_root("platform/sorrel/") + name);
    if (!content || content->size() > UINT16_MAX) {
        return nullptr;
    }
    uint8_t *copy = cs::host::malloc_copy(*content);
    if (copy != nullptr) {
        *size = static_cast<uint16_t>(content->size());
    }
    return copy;
}

} // namespace

extern "C" {

int platform_open_code_sign_storage(uint32_t storage_type, int mode) {
    const std::lock_guard hold(g_open_mutex);
    cs::host::count_storage_call(CS_HOST_CALL_OPEN);
    if (storage_type >= kStorageTypes || (mode != kModeRead && mode != kModeWrite) ||
        (cs::host::storage_control(storage_type).failing & CS_HOST_CALL_OPEN) != 0) {
        return -1;
    }
    const auto slot = std::find_if(g_open.begin(), g_open.end(), [](const OpenStorage &s) { return !s.in_use; });
    if (slot == g_open.end()) {
        return -1;
    }
    const int fd = open_storage_file(storage_type, mode);
    if (fd < 0) {
        return -1;
    }
    *slot = OpenStorage{true, storage_type, mode, fd};
    return static_cast<int>(slot - g_open.begin()) + 1;
}

int platform_stat_code_sign_storage(int handle, uint32_t *size) {
    const std::lock_guard hold(g_open_mutex);
    cs::host::count_storage_call(CS_HOST_CALL_STAT);
    const OpenStorage *storage = find(handle);
    if (storage == nullptr || size == nullptr || fails(*storage, CS_HOST_CALL_STAT)) {
        return -1;
    }
    if (const auto &forced = cs::host::storage_control(storage->type).size) {
        *size = *forced;
        return 0;
    }
    struct stat st {};
    if (::fstat(storage->fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
        return -1;
    }
    *size = static_cast<uint32_t>(st.st_size);
    return 0;
}

// Reads on from where the previous read of this handle stopped (the start after open). Alike in
// shape with the write below but kept apart: a read ends early at the end of the file and keeps
// its place, a write goes to an offset and fails when a call writes nothing.
int platform_read_code_sign_storage(int handle, void *buffer, uint32_t size) {
    const std::lock_guard hold(g_open_mutex);
    cs::host::count_storage_call(CS_HOST_CALL_READ);
    const OpenStorage *storage = find(handle);
    if (storage == nullptr || storage->mode != kModeRead || (buffer == nullptr && size != 0) ||
        fails(*storage, CS_HOST_CALL_READ)) {
        return -1;
    }
    const auto &count = cs::host::storage_control(storage->type).read_count;
    const uint32_t limit = transfer_limit(size, count);
    auto *out = static_cast<uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < limit) {
        const ssize_t n = ::read(storage->fd, out + done, limit - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return count ? *count : static_cast<int>(done);
}

// Writes at offset; kept apart from the read above (see there).
int platform_write_code_sign_storage(int handle, uint32_t offset, const void *buffer, uint32_t length) {
    const std::lock_guard hold(g_open_mutex);
    cs::host::count_storage_call(CS_HOST_CALL_WRITE);
    const OpenStorage *storage = find(handle);
    if (storage == nullptr || storage->mode != kModeWrite || (buffer == nullptr && length != 0) ||
        fails(*storage, CS_HOST_CALL_WRITE)) {
        return -1;
    }
    const auto &count = cs::host::storage_control(storage->type).write_count;
    const uint32_t limit = transfer_limit(length, count);
    const auto *in = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < limit) {
        const ssize_t n = ::pwrite(storage->fd, in + done, limit - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        done += static_cast<uint32_t>(n);
    }
    return count ? *count : static_cast<int>(done);
}

int platform_close_code_sign_storage(int handle) {
    const std::lock_guard hold(g_open_mutex);
    cs::host::count_storage_call(CS_HOST_CALL_CLOSE);
    OpenStorage *storage = find(handle);
    if (storage == nullptr) {
        return -1;
    }
    ::close(storage->fd);
    *storage = OpenStorage{};
    return 0;
}

int cs_host_open_storage_handles(void) {
    const std::lock_guard hold(g_open_mutex);
    return static_cast<int>(std::count_if(g_open.begin(), g_open.end(), [](const OpenStorage &s) { return s.in_use; }));
}

int cs_platform_sec_rollover_key_supported(void) {
    const auto value = cs::host::read_decimal(cs::host::under_root("platform/sec-rollover-supported"));
    return value && *value >= INT_MIN && *value <= INT_MAX ? static_cast<int>(*value) : 0;
}

int cs_is_sorrel_keys(void) { return cs::host::is_directory(cs::host::under_root("platform/sorrel")) ? 1 : 0; }

// The buffer is malloc'd and owned by the caller; null (size 0) when the file is missing.
uint8_t *cs_read_sorrel_rootkey(uint16_t *size) { return read_sorrel_file("rootkey", size); }

uint8_t *cs_read_sorrel_whitelist_keys(uint16_t *size) { return read_sorrel_file("whitelist", size); }

} // extern "C"
