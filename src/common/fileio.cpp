// SPDX-License-Identifier: Apache-2.0
// Thin wrappers around the POSIX descriptor calls: one system call each, its result returned as
// the call produced it (truncated to 32 bits where the result type says so), with uniform debug
// messages. errno is left as the system call set it.
#include <codesign/diag.h>
#include <codesign/fileio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/syscalls.hpp"

namespace {

// Restores errno on scope exit, so that printing a diagnostic never changes what the system
// call reported to the caller.
class ErrnoKeeper {
public:
    ErrnoKeeper() noexcept : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }
    ErrnoKeeper(const ErrnoKeeper &) = delete;
    ErrnoKeeper &operator=(const ErrnoKeeper &) = delete;
    [[nodiscard]] int value() const noexcept { return saved_; }

private:
    int saved_;
};

// One read call of count bytes; reports a result that differs from the request in its low
// 32 bits. who is the exported wrapper's name.
int read_once(const char *who, int fd, void *buf, std::size_t count) noexcept {
    const ssize_t got = cs::sys::read(fd, buf, count);
    const ErrnoKeeper keep;
    const auto result = static_cast<int>(got);
    if (static_cast<std::uint32_t>(got) != static_cast<std::uint32_t>(count)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error reading %d bytes, actually read %d", who, static_cast<int>(count),
                       result);
    }
    return result;
}

} // namespace

extern "C" {

int cs_open(const char *path, uint32_t flags, uint32_t mode) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\nOpening file %s with flags 0x%x", path, flags);
    const int fd = cs::sys::open(path, static_cast<int>(flags), static_cast<mode_t>(mode));
    const ErrnoKeeper keep;
    if (fd < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error opening file %s(%s)", __func__, path, std::strerror(keep.value()));
    } else {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Opened file %s with fd=%d", __func__, path, fd);
    }
    return fd;
}

int cs_close(int fd) { return cs::sys::close(fd); }

int cs_read(int fd, void *buf, uint64_t len) { return read_once(__func__, fd, buf, static_cast<std::size_t>(len)); }

int cs_read_until(int fd, void *buf, int32_t len) {
    if (len < 0) {
        // A negative count widened to an unsigned read count would let the system write far
        // past the caller's buffer: refuse it as the system refuses an invalid argument.
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error reading %d bytes, actually read %d", __func__, len, -1);
        errno = EINVAL;
        return -1;
    }
    return read_once(__func__, fd, buf, static_cast<std::size_t>(len));
}

int64_t cs_fd_get_size(int fd) {
    struct stat st {};
    const int rc = cs::sys::fstat(fd, &st);
    const ErrnoKeeper keep;
    if (rc < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s:fstat failed with error(%s)", __func__, std::strerror(keep.value()));
        return rc;
    }
    if (S_ISDIR(st.st_mode)) {
        cs_debug_print(CS_DEBUG_ERRORS, "\nError: Trying to find size of a directory");
        return -1;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:fstat succeeded", __func__);
    return static_cast<int64_t>(st.st_size);
}

int cs_lseek(int fd, int32_t offset, uint32_t whence) {
    const auto result = static_cast<int>(cs::sys::lseek(fd, static_cast<off_t>(offset), static_cast<int>(whence)));
    const ErrnoKeeper keep;
    if (result < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Error while performing lseek", __func__);
    }
    return result;
}

// Hooks: weak, so that a host process that defines its own replaces them at load time.
CS_WEAK void cs_fd_set_verbose(int fd, uint32_t verbose) {
    (void)fd;
    (void)verbose;
}

CS_WEAK void cs_process_suspend(void) {}

} // extern "C"
