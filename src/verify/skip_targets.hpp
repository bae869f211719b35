// SPDX-License-Identifier: Apache-2.0
// The signature fields an image digest steps over, and the pieces every hashing driver shares.
#pragma once

#include <cstdint>

namespace cs {

// Hashing reads, gathers and feeds the object at most this many bytes at a time.
inline constexpr int32_t kHashChunk = 65536;

// The skipped fields as targets in ascending order. A second offset of 0 means the object has
// one signature field, even when the first offset is 0 too.
struct SkipTargets {
    int64_t first = 0;
    int64_t second = 0;
    bool has_second = false;
    int64_t skip = 0;

    // Where the bytes after the last skipped field start.
    [[nodiscard]] constexpr int64_t resume() const noexcept { return (has_second ? second : first) + skip; }
};

[[nodiscard]] constexpr SkipTargets order_targets(int32_t first_offset, int32_t second_offset,
                                                  uint16_t skip_length) noexcept {
    SkipTargets t;
    t.skip = skip_length;
    t.first = first_offset;
    if (second_offset != 0) {
        t.has_second = true;
        t.second = second_offset;
        if (t.second < t.first) {
            t.second = first_offset;
            t.first = second_offset;
        }
    }
    return t;
}

// The longest signature field: a tag byte, two length bytes and a 512-byte signature. With two
// fields one of them is the second signature's, which holds 256 bytes: a longer skip there
// would step over bytes after it that nothing signs.
inline constexpr int64_t kLongestSkip = 3 + 512;
inline constexpr int64_t kLongestDualSkip = 3 + 256;

enum class FieldFit {
    inside,    // every field lies in the object, the second no earlier than the end of the first
    malformed, // a negative offset, or two fields that overlap
    overlong,  // a skip longer than the signature field it starts at can be
    past_end,  // a field runs past the end of the object
};

// Where the fields lie against an object of size bytes (a negative size holds nothing).
[[nodiscard]] constexpr FieldFit check_fields(const SkipTargets &t, int64_t size) noexcept {
    if (t.first < 0 || (t.has_second && t.second < t.first + t.skip)) {
        return FieldFit::malformed;
    }
    if (t.skip > (t.has_second ? kLongestDualSkip : kLongestSkip)) {
        return FieldFit::overlong;
    }
    return t.resume() <= size ? FieldFit::inside : FieldFit::past_end;
}

} // namespace cs
