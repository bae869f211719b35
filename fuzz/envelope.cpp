// SPDX-License-Identifier: Apache-2.0
// Signature envelopes: the parser with its dump and cleanup, then the validating parser, over
// the input as one envelope of exactly its size; then the same with an allocation failing.
#include "fuzz_support.hpp"

#include <climits>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    const auto length = static_cast<int32_t>(size);

    fuzz::run_then_fail_an_allocation(data, size, [&](bool failing) {
        code_sign_envelope_ env{};
        const cs_status parsed = cs_parse_signature_envelope(data, length, &env);
        cs_dump_envelope_content(&env);
        if (parsed == CS_STATUS_SUCCESS && (env.bitfield & CS_ENV_REQUIRED_MASK) != CS_ENV_REQUIRED_MASK) {
            fuzz::fail("envelope parsed without its required tags");
        }
        cs_cleanup_signature_envelope(&env);

        code_sign_envelope_ checked{};
        if (cs_parse_and_verify_signature_envelope(data, length, &checked) == CS_STATUS_SUCCESS) {
            if (parsed != CS_STATUS_SUCCESS && !failing) {
                fuzz::fail("validating parser accepted what the parser rejected");
            }
            cs_dump_envelope_content(&checked);
            cs_cleanup_signature_envelope(&checked);
        }
    });
    return 0;
}
