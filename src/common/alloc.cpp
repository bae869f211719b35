#include "common/alloc.hpp"

#include <cstring>

namespace cs {
namespace {
unsigned g_fail_at = 0;
unsigned g_count = 0;
} // namespace

void *alloc(std::size_t size) noexcept {
    ++g_count;
    if (g_fail_at != 0 && g_count == g_fail_at) {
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
    g_fail_at = n;
    g_count = 0;
}
unsigned allocations() noexcept { return g_count; }
} // namespace test

} // namespace cs
