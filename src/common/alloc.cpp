// SPDX-License-Identifier: Apache-2.0
#include "common/alloc.hpp"

#include <atomic>
#include <cstring>

namespace cs {
namespace {
// Atomic because verifications allocate on several threads at once; each allocation gets its
// own number.
std::atomic<unsigned> g_fail_at{0};
std::atomic<unsigned> g_count{0};
} // namespace

void *alloc(std::size_t size) noexcept {
    // fetch_add returns the count before this call, so adding 1 makes the number 1-based: after
    // fail_allocation(3), the third call reads 2, becomes number 3 and returns null, while the
    // fourth goes on to malloc.
    const unsigned number = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned fail_at = g_fail_at.load(std::memory_order_relaxed);
    if (fail_at != 0 && number == fail_at) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void *alloc_zeroed(std::size_t size) noexcept {
    void *p = alloc(size);
    if (p != nullptr) {
        std::memset(p, 0, size == 0 ? 1 : size);
    }
    return p;
}

// text must not be null, because strlen reads it at once. The terminator is counted in n and
// copied along, and the caller releases the copy with std::free.
char *strdup(const char *text) noexcept {
    const std::size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(alloc(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

namespace test {
void fail_allocation(unsigned n) noexcept {
    g_fail_at.store(n, std::memory_order_relaxed);
    g_count.store(0, std::memory_order_relaxed);
}
unsigned allocations() noexcept { return g_count.load(std::memory_order_relaxed); }
} // namespace test

} // namespace cs
