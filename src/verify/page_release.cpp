// SPDX-License-Identifier: Apache-2.0
#include "verify/page_release.hpp"

#include "verify/file_mapping.hpp"

#include <codesign/diag.h>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace cs {
namespace {

constexpr int64_t kReleaseStep = 1 << 20; // 1 MiB

} // namespace

PageRelease::PageRelease(std::span<const uint8_t> object) noexcept
    : base_(reinterpret_cast<std::uintptr_t>(object.data())), page_(static_cast<std::uintptr_t>(getpagesize())) {
    // The mark starts at the first page boundary after the buffer's start (a whole page in
    // when the buffer starts on one).
    mark_ = static_cast<int64_t>(page_ - base_ % page_);
#ifdef MADV_DONTNEED
    // Looking at the mappings costs a read of the kernel's list: only for buffers that reach
    // a release at all.
    const auto size = static_cast<int64_t>(object.size());
    enabled_ = size - mark_ > kReleaseStep && pages_read_back_from_file(object.data(), object.size());
#endif
}

void PageRelease::hashed_up_to(int64_t position) noexcept {
    if (!enabled_ || position - mark_ <= kReleaseStep) {
        return;
    }
#ifdef MADV_DONTNEED
    const std::uintptr_t start = base_ + static_cast<std::uintptr_t>(mark_);
    const std::uintptr_t end = (base_ + static_cast<std::uintptr_t>(position)) & ~(page_ - 1);
    if (end > start && ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nmadvise failed for addr %p error %s", reinterpret_cast<void *>(start),
                       std::strerror(errno));
    }
#endif
    mark_ += kReleaseStep;
}

} // namespace cs
