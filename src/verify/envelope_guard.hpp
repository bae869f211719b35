// The envelope bytes a verification parsed, held against the bytes its hashing reads: what is
// reported and checked must be what was hashed, even when the object changes meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace cs::verify {

struct EnvelopeGuard {
    int64_t offset = 0;                 // where the envelope lies in the object
    std::span<const uint8_t> bytes;     // the copy that was parsed; empty: nothing to hold

    // True when the n bytes read at position agree with the copy wherever the two overlap.
    [[nodiscard]] bool agrees(int64_t position, const uint8_t *data, std::size_t n) const noexcept {
        const auto end = static_cast<int64_t>(offset + static_cast<int64_t>(bytes.size()));
        const int64_t from = position > offset ? position : offset;
        const int64_t to = position + static_cast<int64_t>(n) < end ? position + static_cast<int64_t>(n) : end;
        if (bytes.empty() || from >= to) return true;
        return std::memcmp(data + (from - position), bytes.data() + (from - offset),
                           static_cast<std::size_t>(to - from)) == 0;
    }
};

} // namespace cs::verify
