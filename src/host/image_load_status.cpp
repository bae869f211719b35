// SPDX-License-Identifier: Apache-2.0
// Whether images signed with a special key may be loaded: platform/image-load-status.
#include <codesign/platform.h>

#include "host/device_files.hpp"

#include <climits>

extern "C" {

int platform_get_dev_image_load_status(void) {
    const auto value = cs::host::read_decimal(cs::host::under_root("platform/image-load-status"));
    return value && *value >= INT_MIN && *value <= INT_MAX ? static_cast<int>(*value) : 0;
}

} // extern "C"
