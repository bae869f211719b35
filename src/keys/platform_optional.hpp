// SPDX-License-Identifier: Apache-2.0
// Platform functions that a platform layer may lack. They are referenced weakly: the address of
// an absent one is null, and callers test it before calling.
#pragma once

#include <codesign/platform.h>

extern "C" int cs_platform_sec_rollover_key_supported(void) __attribute__((weak));

namespace cs {

// True when the platform has a secondary rollover key: the function is present and says so.
inline bool platform_sec_rollover_key_supported() noexcept {
    return cs_platform_sec_rollover_key_supported != nullptr && cs_platform_sec_rollover_key_supported() != 0;
}

} // namespace cs
