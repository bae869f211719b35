// SPDX-License-Identifier: Apache-2.0
// The three secure-boot hashes the platform publishes as raw files.
#include <codesign/commands.h>

#include "common/device_path.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads up to capacity bytes of a hash file with one read; -1 when the file is missing.
ssize_t read_hash(const char *path, uint8_t *out, std::size_t capacity, bool &missing) {
    const cs::DevicePath file(path);
    const cs::UniqueFd fd(cs::open_regular(file.c_str(), cs::Access::read));
    missing = !fd.valid();
    if (missing) return -1;
    return cs::sys::read(fd.get(), out, capacity);
}

// read_hash for a hash the caller needs: false after printing missing when the file is absent,
// or too_short when it holds fewer than minimum bytes (both whole lines, printed as they are).
// Otherwise n is the count read.
bool read_required_hash(const char *path, uint8_t *out, std::size_t capacity, ssize_t minimum, const char *missing,
                        const char *too_short, ssize_t &n) {
    bool absent = false;
    n = read_hash(path, out, capacity, absent);
    if (absent) {
        std::fputs(missing, stdout);
        return false;
    }
    if (n < minimum) {
        std::fputs(too_short, stdout);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

int code_sign_secureboot_get_hashes(uint8_t *ml_hash, uint32_t *ml_hash_len, uint8_t *bootloader_hash,
                                    uint32_t *bootloader_hash_len, uint8_t *pkg_hash, uint32_t *pkg_hash_len) {
    ssize_t n = 0;
    if (!read_required_hash(cs::paths::kMlHash, ml_hash, 32, 32, "ERROR: secureboot hash file doesn't exists\n",
                            "ERROR:secureboot hash is less than 32 bytes\n\n", n)) {
        return 0;
    }
    *ml_hash_len = 32;

    if (!read_required_hash(cs::paths::kBootloaderHash, bootloader_hash, 64, 32,
                            "ERROR:bootloaderhash file doesn't exists\n", "ERROR:bootloader hash is not correct\n", n)) {
        return 0;
    }
    *bootloader_hash_len = n == 33 ? 32 : static_cast<uint32_t>(n);

    if (!read_required_hash(cs::paths::kPkgHash, pkg_hash, 64, 64, "ERROR:pkghash file doesn't exists\n",
                            "ERROR:OS image hash is not correct\n", n)) {
        return 0;
    }
    *pkg_hash_len = 64;
    return 1;
}

} // extern "C"
