// SPDX-License-Identifier: Apache-2.0
#include "support/guarded_bytes.hpp"

#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace cstest {

// Maps enough whole pages for the data plus one page with no access, and places the copy so that
// its end meets that last page. The vector constructor only forwards its pointer and length.
GuardedBytes::GuardedBytes(const std::vector<uint8_t> &bytes) : GuardedBytes(bytes.data(), bytes.size()) {}

GuardedBytes::GuardedBytes(const uint8_t *data, std::size_t size) : size_(size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up: with 4096-byte pages, 5000 bytes take 2 pages and start at offset 3192, while
    // size 0 takes none and data_ points at the guard page itself.
    const std::size_t pages = (size + page - 1) / page;
    map_size_ = (pages + 1) * page;
    map_ = ::mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map_ == MAP_FAILED) throw std::runtime_error("mmap failed");
    auto *base = static_cast<uint8_t *>(map_);
    // A constructor that throws runs no destructor, so the mapping is released by hand here.
    if (::mprotect(base + pages * page, page, PROT_NONE) != 0) {
        ::munmap(map_, map_size_);
        throw std::runtime_error("mprotect failed");
    }
    data_ = base + pages * page - size;
    if (size != 0) std::memcpy(data_, data, size);
}

GuardedBytes::~GuardedBytes() { ::munmap(map_, map_size_); }

} // namespace cstest
