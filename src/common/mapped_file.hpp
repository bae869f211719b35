// SPDX-License-Identifier: Apache-2.0
// A read-only private mapping of a whole file, unmapped when it goes out of scope.
#pragma once

#include <codesign/diag.h>

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>

#include "common/byte_reader.hpp"
#include "common/syscalls.hpp"

namespace cs {

class MappedFile {
public:
    // What a failed unmap does: nothing, or a trace line (the image locator's).
    enum class UnmapFailure { quiet, traced };

    // Maps size bytes of fd from its start; ok() says whether the mapping was made.
    MappedFile(int fd, std::size_t size, UnmapFailure on_failure = UnmapFailure::quiet) noexcept
        : data_(cs::sys::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)), size_(size), on_failure_(on_failure) {}
    ~MappedFile() {
        if (ok() && cs::sys::munmap(data_, size_) != 0 && on_failure_ == UnmapFailure::traced) {
            cs_printf_trace("munmap failed.\n");
        }
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    [[nodiscard]] bool ok() const noexcept { return data_ != MAP_FAILED; }
    // The mapped bytes; empty when the mapping failed.
    [[nodiscard]] ByteView view() const noexcept {
        return ok() ? ByteView(static_cast<const std::uint8_t *>(data_), size_) : ByteView();
    }

private:
    void *data_;
    std::size_t size_;
    UnmapFailure on_failure_;
};

} // namespace cs
