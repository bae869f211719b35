// SPDX-License-Identifier: Apache-2.0
// The device root of the host platform and the mapping of the device's fixed paths under it.
#include <codesign/host.h>
#include <codesign/platform.h>

#include "host/device_files.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Held on the heap whatever its length: a root that does not fit a path makes every mapping
// fail rather than fall back to the real "/".
std::optional<std::string> g_root;

} // namespace

namespace cs::host {

std::string_view trimmed_root() noexcept {
    std::string_view root = cs_host_device_root();
    while (!root.empty() && root.back() == '/') {
        root.remove_suffix(1); // "/" and "/dev-root/" both join cleanly with an absolute path
    }
    return root;
}

} // namespace cs::host

extern "C" {

void cs_host_set_device_root(const char *path) {
    if (path == nullptr) {
        g_root.reset();
    } else {
        g_root.emplace(path);
    }
}

const char *cs_host_device_root(void) {
    if (g_root) {
        return g_root->c_str();
    }
    const char *env = std::getenv("CODESIGN_DEVICE_ROOT");
    return (env != nullptr && env[0] != '\0') ? env : "/";
}

int platform_map_device_path(const char *path, char *out, size_t out_size) {
    if (path == nullptr || out == nullptr || out_size == 0) {
        return -1;
    }
    const std::string_view root = cs::host::trimmed_root();
    const std::string_view sep = path[0] == '/' ? "" : "/";
    const std::size_t path_len = std::strlen(path);
    if (root.size() + sep.size() + path_len >= out_size) {
        out[0] = '\0';
        return -1;
    }
    char *end = std::copy(root.begin(), root.end(), out);
    end = std::copy(sep.begin(), sep.end(), end);
    end = std::copy(path, path + path_len, end);
    *end = '\0';
    return 0;
}

} // extern "C"
