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

} // namespace

extern "C" {

int code_sign_secureboot_get_hashes(uint8_t *ml_hash, uint32_t *ml_hash_len, uint8_t *bootloader_hash,
                                    uint32_t *bootloader_hash_len, uint8_t *pkg_hash, uint32_t *pkg_hash_len) {
    bool missing = false;
    ssize_t n = read_hash(cs::paths::kMlHash, ml_hash, 32, missing);
    if (missing) {
        std::printf("ERROR: secureboot hash file doesn't exists\n");
        return 0;
    }
    if (n < 32) {
        std::printf("ERROR:secureboot hash is less than %d bytes\n\n", 32);
        return 0;
    }
    *ml_hash_len = 32;

    n = read_hash(cs::paths::kBootloaderHash, bootloader_hash, 64, missing);
    if (missing) {
        std::printf("ERROR:bootloaderhash file doesn't exists\n");
        return 0;
    }
    if (n < 32) {
        std::printf("ERROR:bootloader hash is not correct\n");
        return 0;
    }
    *bootloader_hash_len = n == 33 ? 32 : static_cast<uint32_t>(n);

    n = read_hash(cs::paths::kPkgHash, pkg_hash, 64, missing);
    if (missing) {
        std::printf("ERROR:pkghash file doesn't exists\n");
        return 0;
    }
    if (n < 64) {
        std::printf("ERROR:OS image hash is not correct\n");
        return 0;
    }
    *pkg_hash_len = 64;
    return 1;
}

} // extern "C"
