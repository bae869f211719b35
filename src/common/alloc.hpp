// SPDX-License-Identifier: Apache-2.0
// The library's one allocator. Every heap allocation of libcodesign goes through cs::alloc so
// that tests can make the Nth allocation fail; memory is released with std::free (it is plain
// malloc memory, and buffers handed to callers are released by them with free()).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace cs {

// Returns size bytes of uninitialised heap memory, or null (also when a test asked this
// allocation to fail). A size of 0 allocates one byte so that success is never null.
void *alloc(std::size_t size) noexcept;
// Zero-filled variant.
void *alloc_zeroed(std::size_t size) noexcept;
// A heap copy of a zero-terminated text, or null.
char *strdup(const char *text) noexcept;

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T> using HeapPtr = std::unique_ptr<T, FreeDeleter>;

template <typename T> HeapPtr<T> alloc_as(std::size_t size) noexcept {
    return HeapPtr<T>(static_cast<T *>(alloc(size)));
}

namespace test {
// Fault injection for tests: allocation number n (1-based, counted from this call) fails, and
// every later one succeeds. 0 disarms. allocations() counts allocations since the last arm.
void fail_allocation(unsigned n) noexcept;
unsigned allocations() noexcept;
} // namespace test

} // namespace cs
