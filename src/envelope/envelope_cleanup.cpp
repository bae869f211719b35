// SPDX-License-Identifier: Apache-2.0
// Release of a parsed envelope's owned buffers.
#include <codesign/envelope.h>

#include <cstdlib>

namespace {

template <typename T> void release(T *&buffer) noexcept {
    std::free(buffer);
    buffer = nullptr;
}

} // namespace

extern "C" {

// Frees the five owned buffers and nulls them; the record itself stays with the caller.
void cs_cleanup_signature_envelope(code_sign_envelope_ *env) {
    if (env == nullptr) {
        return;
    }
    release(env->signer_name);
    release(env->ca_serial_num);
    release(env->ca_name);
    release(env->signature);
    release(env->second_signature);
}

} // extern "C"
