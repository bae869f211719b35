// SPDX-License-Identifier: Apache-2.0
// The library's own hardware key source: no trust anchor is present. The definitions are weak,
// so a platform library linked with the program takes their place with the real source. With
// shared libraries the dynamic linker would give the library's own calls these defaults when
// libcodesign comes before the platform library in the link order; so each default first looks
// for the platform's definition by name and hands over to it.
#include <codesign/diag.h>
#include <codesign/export.h>
#include <codesign/keys.h>

#include "common/platform_hook.hpp"

namespace {

using IsSorrelFn = int (*)(void);
using ReadSorrelFn = uint8_t *(*)(uint16_t *);

} // namespace

extern "C" {

CS_WEAK int cs_is_sorrel_keys(void) {
    static const auto platform = cs::platform_hook<IsSorrelFn>("cs_is_sorrel_keys");
    if (platform != nullptr) return platform();
    cs_debug_print(CS_DEBUG_VERBOSE, "\nChecking for Sorrel keys.... \n");
    cs_debug_print(CS_DEBUG_VERBOSE, "STUBBED: returns FALSE\n");
    return 0;
}

// No root key: null, and *size is left as it was.
CS_WEAK uint8_t *cs_read_sorrel_rootkey(uint16_t *size) {
    static const auto platform = cs::platform_hook<ReadSorrelFn>("cs_read_sorrel_rootkey");
    return platform != nullptr ? platform(size) : nullptr;
}

// No whitelist: null, and *size is left as it was.
CS_WEAK uint8_t *cs_read_sorrel_whitelist_keys(uint16_t *size) {
    static const auto platform = cs::platform_hook<ReadSorrelFn>("cs_read_sorrel_whitelist_keys");
    return platform != nullptr ? platform(size) : nullptr;
}

} // extern "C"
