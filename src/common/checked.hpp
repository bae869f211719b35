// SPDX-License-Identifier: Apache-2.0
// Checked arithmetic for sizes and offsets that come from input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cs {

// a + b into out; false (out unspecified) when the sum does not fit T.
template <typename T> [[nodiscard]] constexpr bool checked_add(T a, T b, T &out) noexcept {
    return !__builtin_add_overflow(a, b, &out);
}

template <typename T> [[nodiscard]] constexpr bool checked_mul(T a, T b, T &out) noexcept {
    return !__builtin_mul_overflow(a, b, &out);
}

// True when [offset, offset + length) lies inside an object of size bytes (no overflow).
template <typename T> [[nodiscard]] constexpr bool range_within(T offset, T length, T size) noexcept {
    if (offset < 0 || length < 0) {
        return false;
    }
    T end{};
    return checked_add(offset, length, end) && end <= size;
}

template <> [[nodiscard]] constexpr bool range_within<std::size_t>(std::size_t offset, std::size_t length,
                                                                   std::size_t size) noexcept {
    return offset <= size && length <= size - offset;
}

} // namespace cs
