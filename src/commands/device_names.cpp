// SPDX-License-Identifier: Apache-2.0
// Device file names ("bootflash:images/a.pkg", "stby-bootflash:images/a.pkg") turned into
// Linux paths under the device's mount directory.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/platform.h>

#include "common/alloc.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

// A platform layer may lack it (see platform.h): its address is then null.
extern "C" const char *platform_device_file_refusal(const char *device, const char *path_on_device)
    __attribute__((weak));

namespace {

constexpr std::string_view kStandbyPrefix = "stby-";
// The device part is at most this many characters; the copy buffer holds it and its zero byte.
constexpr std::size_t kMaxDeviceName = 1023;

} // namespace

extern "C" {

// The caller releases the result with free().
char *convert_filename_from_quor_to_linux(const char *name) {
    if (name == nullptr) {
        cs_printf_trace("Null file path");
        return nullptr;
    }
    const std::string_view full(name);
    const std::size_t colon = full.find(':');
    if (colon == std::string_view::npos) {
        cs_printf_trace("Filename %s is not in QUOR format\n", name);
        return nullptr;
    }
    // The standby unit's device is reached as the same local device.
    const std::size_t device_start = full.starts_with(kStandbyPrefix) ? kStandbyPrefix.size() : 0;
    const std::string_view device_part = full.substr(device_start, colon - device_start);
    if (device_part.size() > kMaxDeviceName) {
        cs_printf_trace("Filename %.64s...: device name longer than %zu characters\n", name + device_start,
                        kMaxDeviceName);
        return nullptr;
    }
    char device[kMaxDeviceName + 1];
    device_part.copy(device, device_part.size());
    device[device_part.size()] = '\0';

    char *mount = nullptr;
    if (get_udev_mntpath(device, &mount) != 0 || mount == nullptr) {
        std::free(mount);
        cs_printf_trace("Failed to resolve file %s\n", name + device_start);
        return nullptr;
    }
    const cs::HeapPtr<char> directory(mount);
    if (platform_device_file_refusal != nullptr) {
        if (const char *reason = platform_device_file_refusal(device, name + colon + 1); reason != nullptr) {
            cs_printf_trace("Failed to resolve file %s (%s)\n", name + device_start, reason);
            return nullptr;
        }
    }
    const std::size_t directory_length = std::strlen(directory.get());
    const std::string_view from_colon = full.substr(colon); // ":" and the path on the device
    char *path = static_cast<char *>(cs::alloc(directory_length + from_colon.size() + 2));
    if (path == nullptr) {
        cs_printf_trace("Failed to allocate memory\n");
        return nullptr;
    }
    std::memcpy(path, directory.get(), directory_length);
    path[directory_length] = '/';
    const std::string_view on_device = from_colon.substr(1);
    on_device.copy(path + directory_length + 1, on_device.size());
    path[directory_length + 1 + on_device.size()] = '\0';
    return path;
}

} // extern "C"
