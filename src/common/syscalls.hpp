// SPDX-License-Identifier: Apache-2.0
// The system calls the library makes on files, behind one table of function pointers. The table
// starts out with the real calls; tests swap entries (with cs::test::SyscallOverride) to make a
// given call fail or come up short. Library code calls cs::sys::open(...) and friends instead of
// the POSIX functions, so that every file the library touches goes through the table.
#pragma once

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace cs::sys {

struct Table {
    int (*open)(const char *path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void *buffer, std::size_t count);
    ssize_t (*write)(int fd, const void *buffer, std::size_t count);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat *st);
};

// The table in use: process-wide, not locked (one verification runs at a time).
Table &table() noexcept;
// The real system calls.
const Table &real() noexcept;

inline int open(const char *path, int flags, mode_t mode = 0) noexcept { return table().open(path, flags, mode); }
inline int close(int fd) noexcept { return table().close(fd); }
inline ssize_t read(int fd, void *buffer, std::size_t count) noexcept { return table().read(fd, buffer, count); }
inline ssize_t write(int fd, const void *buffer, std::size_t count) noexcept {
    return table().write(fd, buffer, count);
}
inline off_t lseek(int fd, off_t offset, int whence) noexcept { return table().lseek(fd, offset, whence); }
inline int fstat(int fd, struct stat *st) noexcept { return table().fstat(fd, st); }

} // namespace cs::sys

namespace cs::test {

// Saves the system call table on construction and puts it back on destruction; in between the
// test changes entries of table(). Overrides nest.
class SyscallOverride {
public:
    SyscallOverride() noexcept;
    ~SyscallOverride();
    SyscallOverride(const SyscallOverride &) = delete;
    SyscallOverride &operator=(const SyscallOverride &) = delete;
    [[nodiscard]] cs::sys::Table &table() noexcept { return cs::sys::table(); }
    // The entries in force when this override was made (what a replacement forwards to).
    [[nodiscard]] const cs::sys::Table &saved() const noexcept { return saved_; }

private:
    cs::sys::Table saved_;
};

} // namespace cs::test
