// SPDX-License-Identifier: Apache-2.0
// Reads a file descriptor line by line with the semantics of fgets over a fixed-size buffer:
// each call yields at most capacity - 1 characters, ending at (and including) a newline. The
// reader owns no heap memory.
#pragma once

#include <cstddef>
#include <cstring>
#include "common/syscalls.hpp"

namespace cs {

class LineReader {
public:
    explicit LineReader(int fd) noexcept : fd_(fd) {}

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
        if (eof_) return false;
        const ssize_t got = cs::sys::read(fd_, buffer_, sizeof buffer_);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
    }

    int fd_;
    char buffer_[4096];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
};

} // namespace cs
