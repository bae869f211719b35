// SPDX-License-Identifier: Apache-2.0
#include "common/bounded_lock.hpp"

#include <cerrno>
#include <ctime>
#include <sys/file.h>

namespace cs {
namespace {

// Takes an exclusive flock by repeated non-blocking tries, sleeping between them until the
// monotonic clock shows that the wait limit has passed; the destructor unlocks only if a try
// succeeded.
long elapsed_ms(const timespec &since) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

} // namespace

BoundedLock::BoundedLock(int fd) noexcept : fd_(fd) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // Only a lock held elsewhere or an interrupting signal is retried; other errors end the
        // wait with held_ false.
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (elapsed_ms(start) >= kLockWaitLimitMs) return;
        const timespec pause{0, kLockRetryMs * 1000000};
        nanosleep(&pause, nullptr);
    }
}

BoundedLock::~BoundedLock() {
    if (held_) ::flock(fd_, LOCK_UN);
}

} // namespace cs
