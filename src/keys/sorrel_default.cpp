// SPDX-License-Identifier: Apache-2.0
// The library's own hardware key source: no trust anchor is present. The definitions are weak,
// so a platform library linked with the program takes their place with the real source.
#include <codesign/diag.h>
#include <codesign/export.h>
#include <codesign/keys.h>

extern "C" {

CS_WEAK int cs_is_sorrel_keys(void) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\nChecking for Sorrel keys.... \n");
    cs_debug_print(CS_DEBUG_VERBOSE, "STUBBED: returns FALSE\n");
    return 0;
}

// No root key: null, and *size is left as it was.
CS_WEAK uint8_t *cs_read_sorrel_rootkey(uint16_t * /*size*/) { return nullptr; }

// No whitelist: null, and *size is left as it was.
CS_WEAK uint8_t *cs_read_sorrel_whitelist_keys(uint16_t * /*size*/) { return nullptr; }

} // extern "C"
