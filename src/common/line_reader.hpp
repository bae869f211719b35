// SPDX-License-Identifier: Apache-2.0
// Reads a file descriptor line by line with the semantics of fgets over a fixed-size buffer:
// each call yields at most capacity - 1 characters, ending at (and including) a newline. The
// reader owns no heap memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "common/syscalls.hpp"

namespace cs {

class LineReader {
public:
    // Reads at most limit bytes of fd from where it stands.
    explicit LineReader(int fd, std::size_t limit = SIZE_MAX) noexcept : fd_(fd), left_(limit) {}

    // Stores the next line (zero-terminated, at most capacity - 1 characters) in out. Returns
    // false at end of file (or on a read error) when nothing was stored.
    bool next(char *out, std::size_t capacity) noexcept {
        if (capacity == 0) return false;
        std::size_t n = 0;
        while (n + 1 < capacity) {
            if (pos_ == len_ && !fill()) break;
            const char c = buffer_[pos_++];
            out[n++] = c;
            if (c == '\n') break;
        }
        out[n] = '\0';
        return n > 0;
    }

private:
    bool fill() noexcept {
        if (eof_ || left_ == 0) return false;
        const ssize_t got = cs::sys::read(fd_, buffer_, left_ < sizeof buffer_ ? left_ : sizeof buffer_);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        left_ -= len_;
        return true;
    }

    int fd_;
    std::size_t left_;
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

} // namespace cs
