// SPDX-License-Identifier: Apache-2.0
// The verifier-information hooks: a platform that keeps what verified images were signed
// with would do it here; this library keeps nothing.
#include <codesign/verify.h>

extern "C" {

// Called after a successful verifier-type verification with the envelope bytes; keeps nothing.
void cs_save_verifier_info(const uint8_t *envelope, uint16_t size, int kind) {
    static_cast<void>(envelope);
    static_cast<void>(size);
    static_cast<void>(kind);
}

void cs_retrive_verifier_info(void) {}

} // extern "C"
