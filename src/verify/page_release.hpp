// SPDX-License-Identifier: Apache-2.0
// Releasing the pages of a buffer that hashing has already passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cs {

// True when [begin, begin + size) lies in one mapping of a file that the process cannot write
// through and that holds no private copy of any page: a page dropped from such a range is read
// back from the file with the same bytes. False when the mappings cannot be read (they are looked
// up in the process's own mapping list, /proc/self/smaps).
[[nodiscard]] bool pages_read_back_from_file(const void *begin, std::size_t size) noexcept;

// Every further MiB hashed past the release mark, the whole pages hashed so far are handed back
// to the kernel, so that hashing a large mapped image keeps little of it resident. Releasing
// never changes what the buffer holds: it is done only where the pages are read back from a
// file (a read-only file mapping without private copies); for any other memory, anonymous
// memory above all, it is skipped.
class PageRelease {
public:
    explicit PageRelease(std::span<const uint8_t> object) noexcept;

    // Called after each chunk with the number of bytes hashed from the start of the buffer.
    void hashed_up_to(int64_t position) noexcept;

private:
    std::uintptr_t base_ = 0;
    std::uintptr_t page_ = 0;
    int64_t mark_ = 0;
    bool enabled_ = false;
};

} // namespace cs
