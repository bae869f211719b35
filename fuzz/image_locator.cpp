// SPDX-License-Identifier: Apache-2.0
// Image files: the input is written to a scratch file and the header TLV 12 envelope is
// located and parsed in it, as it is and with an allocation failing.
#include "fuzz_support.hpp"

namespace {

const fuzz::ScratchFile g_file("image");

} // namespace

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
// Kept apart from elf_locator.cpp, whose frame is the same (scratch file, allocation
// failing): the locators differ in what they are given (a path here, a descriptor there) and in
// the bounds a located envelope must keep.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_file.write({data, size});
    fuzz::run_then_fail_an_allocation(data, size, [&](bool) {
        code_sign_envelope_ env{};
        int32_t offset = -1;
        int32_t length = -1;
        const cs_status status = code_sign_get_image_envelope(g_file.c_str(), &env, &offset, &length, 1);
        if (status == CS_STATUS_SUCCESS || status == CS_STATUS_ENV_MISSING_FIELDS) {
            // A located envelope lies inside the header TLVs, and so inside the file.
            if (offset < 152 || length < 1 ||
                static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > size) {
                fuzz::fail("image envelope reported outside the file");
            }
        }
        cs_cleanup_signature_envelope(&env);
    });
    return 0;
}
