// SPDX-License-Identifier: Apache-2.0
// An exclusive lock on an open file that is waited for a bounded time only: a file in a folder
// others can write may be held locked by anyone who can open it, and nothing of the library may
// wait on them without end.
#pragma once

namespace cs {

// How long lock_exclusive_bounded waits at most, and how often it tries meanwhile.
inline constexpr long kLockWaitLimitMs = 200;
inline constexpr long kLockRetryMs = 5;

// Holds an exclusive flock on fd, taken with non-blocking tries for at most kLockWaitLimitMs;
// released when it goes out of scope. held() says whether the lock was taken.
class BoundedLock {
public:
    explicit BoundedLock(int fd) noexcept;
    ~BoundedLock();
    BoundedLock(const BoundedLock &) = delete;
    BoundedLock &operator=(const BoundedLock &) = delete;
    [[nodiscard]] bool held() const noexcept { return held_; }

private:
    int fd_;
    bool held_ = false;
};

} // namespace cs
