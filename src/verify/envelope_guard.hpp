// SPDX-License-Identifier: Apache-2.0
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
        const Overlap o = overlap(position, n);
        return o.length == 0 ||
               std::memcmp(data + (o.from - position), bytes.data() + (o.from - offset), o.length) == 0;
    }

    // Puts the copy's bytes over the n bytes at position (gathered from the object) wherever
    // the two overlap, so that what is hashed is what was parsed.
    void overlay(int64_t position, uint8_t *data, std::size_t n) const noexcept {
        const Overlap o = overlap(position, n);
        if (o.length != 0) std::memcpy(data + (o.from - position), bytes.data() + (o.from - offset), o.length);
    }

    // The bytes [position, position + n) of the object at object + position, as pieces for take
    // (pointer, count) in order: those inside the envelope come from the copy.
    template <class Take>
    void pieces(const uint8_t *object, int64_t position, std::size_t n, Take take) const noexcept {
        const Overlap o = overlap(position, n);
        if (o.length == 0) {
            take(object + position, n);
            return;
        }
        const int64_t end = position + static_cast<int64_t>(n);
        if (o.from > position) take(object + position, static_cast<std::size_t>(o.from - position));
        take(bytes.data() + (o.from - offset), o.length);
        const int64_t after = o.from + static_cast<int64_t>(o.length);
        if (after < end) take(object + after, static_cast<std::size_t>(end - after));
    }

private:
    struct Overlap {
        int64_t from;
        std::size_t length;
    };
    [[nodiscard]] Overlap overlap(int64_t position, std::size_t n) const noexcept {
        const int64_t end = offset + static_cast<int64_t>(bytes.size());
        const int64_t from = position > offset ? position : offset;
        const int64_t to = position + static_cast<int64_t>(n) < end ? position + static_cast<int64_t>(n) : end;
        if (bytes.empty() || from >= to) return {from, 0};
        return {from, static_cast<std::size_t>(to - from)};
    }
};

} // namespace cs::verify
