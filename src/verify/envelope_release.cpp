// SPDX-License-Identifier: Apache-2.0
// Release of a parsed envelope record that lives on the heap.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/verify.h>

#include <cstdlib>

extern "C" {

// Releases env's owned buffers and then env itself (heap memory from the library's allocator).
void code_sign_cleanup_signature_envelope(code_sign_envelope_ *env) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s START", __func__);
    cs_cleanup_signature_envelope(env);
    std::free(env);
}

} // extern "C"
