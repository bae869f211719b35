// SPDX-License-Identifier: Apache-2.0
// ELF programs: the input is written to a scratch file, opened, and its signature note is
// located and parsed, as it is and with an allocation failing; the ELF header reader runs on
// it too.
#include "fuzz_support.hpp"

#include <fcntl.h>

namespace {

const fuzz::ScratchFile g_file("elf");

} // namespace

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
// Kept apart from image_locator.cpp, whose frame is the same (scratch file, allocation
// failing): the locators differ in what they are given (a descriptor here, a path there) and in
// the bounds a located envelope must keep.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    g_file.write({data, size});
    fuzz::run_then_fail_an_allocation(data, size, [&](bool) {
        const int fd = ::open(g_file.c_str(), O_RDONLY);
        if (fd < 0) {
            fuzz::fail("cannot open the scratch file");
        }
        code_sign_envelope_ env{};
        int32_t offset = -1;
        int32_t length = -1;
        if (code_sign_get_elf_envelope(fd, &env, &offset, &length, 1) == CS_STATUS_SUCCESS) {
            // The descriptor is read where it is reported, which lies inside the file.
            if (offset < 28 || length < 0 || static_cast<uint64_t>(offset) + static_cast<uint32_t>(length) > size) {
                fuzz::fail("ELF envelope reported outside the file");
            }
        }
        cs_cleanup_signature_envelope(&env);

        uint8_t header[CS_ELF_HEADER_BUFFER_SIZE];
        uint32_t sections = 0;
        if (::lseek(fd, 0, SEEK_SET) == 0) {
            (void)code_sign_get_number_of_sections(fd, &sections, header);
        }
        ::close(fd);
    });
    return 0;
}
