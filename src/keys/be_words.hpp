// SPDX-License-Identifier: Apache-2.0
// Key material in debug output and dumps is shown as consecutive 4-byte big-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace cs::keys {

// Calls emit(word) for each whole 4-byte big-endian word of bytes and, when the length is not a
// multiple of 4, once more with the remaining 1 to 3 bytes read as one big-endian number.
template <typename Emit> void for_each_be_word(std::span<const std::uint8_t> bytes, Emit emit) {
    std::uint32_t word = 0;
    std::size_t filled = 0;
    for (const std::uint8_t byte : bytes) {
        word = (word << 8) | byte;
        if (++filled == 4) {
            emit(word);
            word = 0;
            filled = 0;
        }
    }
    if (filled != 0) {
        emit(word);
    }
}

} // namespace cs::keys
