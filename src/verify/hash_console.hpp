// SPDX-License-Identifier: Apache-2.0
// Console output of the hashing drivers: straight to standard output, or through the trace printer.
#pragma once

#include <cstdint>

namespace cs {

// The progress line: the label with 0 at position 0, afterwards the percentage done whenever it
// is a multiple of 5, written over the previous one with backspaces. Prints nothing for a
// position other than 0 when total is not positive, or for a negative position.
void print_hash_progress(int64_t total, int64_t position, bool direct) noexcept;

class HashConsole {
public:
    explicit constexpr HashConsole(bool direct) noexcept : direct_(direct) {}

    // Writes text as it stands (it is never used as a format).
    void text(const char *text) const noexcept;
    void progress(int64_t total, int64_t position) const noexcept { print_hash_progress(total, position, direct_); }
    [[nodiscard]] constexpr bool direct() const noexcept { return direct_; }

private:
    bool direct_;
};

} // namespace cs
