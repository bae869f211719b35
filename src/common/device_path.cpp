// SPDX-License-Identifier: Apache-2.0
#include "common/device_path.hpp"

#include <codesign/platform.h>

namespace cs {

// Maps the path once, at construction, and empties the buffer again on failure so that no partial
// result remains.
DevicePath::DevicePath(const char *path) noexcept {
    path_[0] = '\0';
    ok_ = platform_map_device_path(path, path_, sizeof path_) == 0;
    if (!ok_) {
        path_[0] = '\0';
    }
}

} // namespace cs
