// SPDX-License-Identifier: Apache-2.0
// The mount directories of the device's devices: folders named after them under the root.
#include <codesign/platform.h>

#include "host/device_files.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A device name is one path component: the mount directory stays directly under the root.
bool is_device_name(std::string_view device) noexcept {
    return !device.empty() && device != "." && device != ".." && device.find('/') == std::string_view::npos;
}

// Whether the '..' components of a relative path ever climb above where it starts.
bool climbs_out(std::string_view path) noexcept {
    long depth = 0;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

// The canonical path of an existing file or folder, or nothing.
std::optional<std::string> real_path(const std::string &path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

bool inside(const std::string &path, const std::string &folder) noexcept {
    return path == folder || folder == "/" || (path.starts_with(folder) && path[folder.size()] == '/');
}

} // namespace

extern "C" {

// A device file name stays inside its device's mount directory, and so inside the device root:
// a '..' that would leave the mount directory is refused, and so is an existing path that leads
// out of the device root through a symbolic link.
const char *platform_device_file_refusal(const char *device, const char *path_on_device) {
    if (device == nullptr || path_on_device == nullptr) return "no file name";
    if (climbs_out(path_on_device)) return "'..' would leave the device's mount directory";
    const auto root = real_path(std::string(cs::host::trimmed_root().empty() ? "/" : cs::host::trimmed_root()));
    const auto file = real_path(cs::host::under_root(device) + "/" + path_on_device);
    if (root && file && !inside(*file, *root)) return "it leads out of the device root through a symbolic link";
    return nullptr;
}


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
