// The mount directories of the device's devices: folders named after them under the root.
#include <codesign/platform.h>

#include "host/device_files.hpp"

#include <cstring>
#include <string_view>

namespace {

// A device name is one path component: the mount directory stays directly under the root.
bool is_device_name(std::string_view device) noexcept {
    return !device.empty() && device != "." && device != ".." && device.find('/') == std::string_view::npos;
}

} // namespace

extern "C" {

// On 0, *mount_path is a malloc'd text that the caller frees.
int get_udev_mntpath(const char *device, char **mount_path) {
    if (device == nullptr || mount_path == nullptr || !is_device_name(device)) {
        return -1;
    }
    const std::string path = cs::host::under_root(device);
    if (!cs::host::is_directory(path)) {
        return -1;
    }
    char *copy = ::strdup(path.c_str());
    if (copy == nullptr) {
        return -1;
    }
    *mount_path = copy;
    return 0;
}

} // extern "C"
