// SPDX-License-Identifier: Apache-2.0
// A file descriptor owned by a scope.
#pragma once

#include "common/syscalls.hpp"

namespace cs {

// Closes a descriptor when it goes out of scope.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) cs::sys::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace cs
