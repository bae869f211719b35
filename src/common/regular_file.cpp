// SPDX-License-Identifier: Apache-2.0
#include "common/regular_file.hpp"

#include "common/syscalls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cs {

int regular_open_flags(Access access) noexcept {
    constexpr int kAlways = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    switch (access) {
    case Access::read: return O_RDONLY | kAlways;
    case Access::append: return O_WRONLY | O_APPEND | O_CREAT | kAlways;
    case Access::rewrite: return O_WRONLY | O_CREAT | kAlways; // truncated only once accepted
    }
    return O_RDONLY | kAlways;
}

int adopt_regular(int fd, Access access) noexcept {
    if (fd < 0) return fd;
    struct stat st {};
    int error = 0;
    if (sys::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (access != Access::read && st.st_nlink != 1) {
        error = EMLINK;
    } else if (access == Access::rewrite && ::ftruncate(fd, 0) != 0) {
        // Last in the chain, so a file refused for its type or link count keeps its content.
        error = errno;
    }
    if (error == 0) return fd;
    // close may set errno itself, so the cause is held in error and stored afterwards.
    sys::close(fd);
    errno = error;
    return -1;
}

int open_regular(const char *path, Access access) noexcept {
    return adopt_regular(sys::open(path, regular_open_flags(access), 0666), access);
}

int remove_regular(const char *path) noexcept {
    struct stat st {};
    if (path == nullptr || ::lstat(path, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // unlink never removes a directory, should one have taken the name since the check.
    return ::unlink(path);
}

} // namespace cs
