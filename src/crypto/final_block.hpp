// SPDX-License-Identifier: Apache-2.0
// The final padding of the block hashes here (MD5, SHA-512): 0x80 after the message, zeros, and
// the message's bit count at the end of the last block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cs::crypto {

// Puts 0x80 at block[fill] (fill < BlockBytes) and zeros up to the block's last 8 bytes. When
// fewer than LengthBytes bytes are left after the 0x80, that block is zero-filled and hashed
// first with compress(block), and the zeros start a fresh one. The caller writes the low 8 bytes
// of the bit count into the last 8 bytes (any higher length bytes are among the zeros) and
// hashes the block.
template <std::size_t BlockBytes, std::size_t LengthBytes, class Compress>
void pad_final_block(std::uint8_t *block, std::size_t fill, Compress &&compress) noexcept {
    static_assert(LengthBytes >= 8 && LengthBytes < BlockBytes);
    block[fill++] = 0x80;
    if (fill > BlockBytes - LengthBytes) {
        std::memset(block + fill, 0, BlockBytes - fill);
        compress(block);
        fill = 0;
    }
    std::memset(block + fill, 0, BlockBytes - 8 - fill);
}

} // namespace cs::crypto
