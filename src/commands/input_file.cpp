// SPDX-License-Identifier: Apache-2.0
#include "commands/input_file.hpp"

#include <codesign/diag.h>

#include "common/regular_file.hpp"
#include "common/status_codes.hpp"
#include "common/syscalls.hpp"

#include <cerrno>

namespace cs {

int open_read_only(const char *path) noexcept {
    return path != nullptr ? cs::sys::open(path, cs::regular_open_flags(cs::Access::read)) : -1;
}

cs_status open_input_file(const char *path, cs_status stat_failure, UniqueFd &fd, struct stat &st) noexcept {
    fd.reset(open_read_only(path));
    if (!fd.valid()) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s open failed", path != nullptr ? path : cs_null);
        return cs::status::kFileOpenFailure;
    }
    // Queries the descriptor, not the path, so the type checked belongs to the file actually
    // opened even if the name is replaced meanwhile.
    if (cs::sys::fstat(fd.get(), &st) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s fstat failed", path);
        return stat_failure;
    }
    if (S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is a directory", path);
        return cs::status::kUnusableImageFile;
    }
    if (!S_ISREG(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "File %s is not a regular file", path);
        return cs::status::kUnusableImageFile;
    }
    return cs::status::kOk;
}

bool read_fully(int fd, std::uint8_t *out, std::size_t count) noexcept {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = cs::sys::read(fd, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file: with count 4 and 3 bytes left, the second read returns 0 and out
        // stays partly filled.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace cs
