// SPDX-License-Identifier: Apache-2.0
// MD5 message digest (RFC 1321): Init, Update, Final over a caller's context.
#include <codesign/crypto.h>

#include <bit>
#include <cstddef>
#include <cstring>

#include "crypto/final_block.hpp"

namespace {

// Has to stay a power of two, because buffered() masks with block_bytes - 1.
constexpr std::size_t block_bytes = 64;

// Reads message word k (0 to 15) as little-endian on any host: bytes 01 02 03 04 give 0x04030201.
// The memcpy is what allows an unaligned p.
uint32_t word(const uint8_t *p, int k) noexcept {
    uint32_t v;
    std::memcpy(&v, p + 4 * k, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Shifts instead of copying memory, so the byte order is the same on every host: 0x67452301 is
// written as 01 23 45 67.
void store_le32(uint8_t *out, uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The four round operations. Message word and constant go into a first, apart from the
// newest value b, and each function is written so that as little as possible waits for b:
// F(b, c, d) = d ^ (b & (c ^ d)), G(b, c, d) = (b & d) + (c & ~d) (the two terms never share a
// bit), H(b, c, d) = b ^ (c ^ d), I(b, c, d) = c ^ (b | ~d).
template <int S> inline void ff(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a += x + t;
    a += d ^ (b & (c ^ d));
    a = std::rotl(a, S) + b;
}

template <int S> inline void gg(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a += x + t;
    a += c & ~d;
    a += b & d;
    a = std::rotl(a, S) + b;
}

template <int S> inline void hh(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a += x + t;
    a += b ^ (c ^ d);
    a = std::rotl(a, S) + b;
}

template <int S> inline void ii(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a += x + t;
    a += c ^ (b | ~d);
    a = std::rotl(a, S) + b;
}

// Absorbs `blocks` consecutive 64-byte blocks at `data` (any alignment).
void transform(uint32_t state[4], const uint8_t *data, std::size_t blocks) noexcept {
    // The chaining values live in locals across all blocks and are stored once at the end. With
    // blocks == 0 the state stays as it was and data is not read.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, data += block_bytes) {
        const uint8_t *p = data;
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // The argument order rotates instead of the values: each step overwrites its first
        // argument, which the next step takes as its b. After four steps the names line up again,
        // so every round of 16 starts with a, b, c, d.
        ff<7>(a, b, c, d, word(p, 0), 0xd76aa478);
        ff<12>(d, a, b, c, word(p, 1), 0xe8c7b756);
        ff<17>(c, d, a, b, word(p, 2), 0x242070db);
        ff<22>(b, c, d, a, word(p, 3), 0xc1bdceee);
        ff<7>(a, b, c, d, word(p, 4), 0xf57c0faf);
        ff<12>(d, a, b, c, word(p, 5), 0x4787c62a);
        ff<17>(c, d, a, b, word(p, 6), 0xa8304613);
        ff<22>(b, c, d, a, word(p, 7), 0xfd469501);
        ff<7>(a, b, c, d, word(p, 8), 0x698098d8);
        ff<12>(d, a, b, c, word(p, 9), 0x8b44f7af);
        ff<17>(c, d, a, b, word(p, 10), 0xffff5bb1);
        ff<22>(b, c, d, a, word(p, 11), 0x895cd7be);
        ff<7>(a, b, c, d, word(p, 12), 0x6b901122);
        ff<12>(d, a, b, c, word(p, 13), 0xfd987193);
        ff<17>(c, d, a, b, word(p, 14), 0xa679438e);
        ff<22>(b, c, d, a, word(p, 15), 0x49b40821);

        // Step i of this round takes word (5i + 1) mod 16: 1, 6, 11, 0 and so on.
        gg<5>(a, b, c, d, word(p, 1), 0xf61e2562);
        gg<9>(d, a, b, c, word(p, 6), 0xc040b340);
        gg<14>(c, d, a, b, word(p, 11), 0x265e5a51);
        gg<20>(b, c, d, a, word(p, 0), 0xe9b6c7aa);
        gg<5>(a, b, c, d, word(p, 5), 0xd62f105d);
        gg<9>(d, a, b, c, word(p, 10), 0x02441453);
        gg<14>(c, d, a, b, word(p, 15), 0xd8a1e681);
        gg<20>(b, c, d, a, word(p, 4), 0xe7d3fbc8);
        gg<5>(a, b, c, d, word(p, 9), 0x21e1cde6);
        gg<9>(d, a, b, c, word(p, 14), 0xc33707d6);
        gg<14>(c, d, a, b, word(p, 3), 0xf4d50d87);
        gg<20>(b, c, d, a, word(p, 8), 0x455a14ed);
        gg<5>(a, b, c, d, word(p, 13), 0xa9e3e905);
        gg<9>(d, a, b, c, word(p, 2), 0xfcefa3f8);
        gg<14>(c, d, a, b, word(p, 7), 0x676f02d9);
        gg<20>(b, c, d, a, word(p, 12), 0x8d2a4c8a);

        // Here step i takes word (3i + 5) mod 16: 5, 8, 11, 14, then 1.
        hh<4>(a, b, c, d, word(p, 5), 0xfffa3942);
        hh<11>(d, a, b, c, word(p, 8), 0x8771f681);
        hh<16>(c, d, a, b, word(p, 11), 0x6d9d6122);
        hh<23>(b, c, d, a, word(p, 14), 0xfde5380c);
        hh<4>(a, b, c, d, word(p, 1), 0xa4beea44);
        hh<11>(d, a, b, c, word(p, 4), 0x4bdecfa9);
        hh<16>(c, d, a, b, word(p, 7), 0xf6bb4b60);
        hh<23>(b, c, d, a, word(p, 10), 0xbebfbc70);
        hh<4>(a, b, c, d, word(p, 13), 0x289b7ec6);
        hh<11>(d, a, b, c, word(p, 0), 0xeaa127fa);
        hh<16>(c, d, a, b, word(p, 3), 0xd4ef3085);
        hh<23>(b, c, d, a, word(p, 6), 0x04881d05);
        hh<4>(a, b, c, d, word(p, 9), 0xd9d4d039);
        hh<11>(d, a, b, c, word(p, 12), 0xe6db99e5);
        hh<16>(c, d, a, b, word(p, 15), 0x1fa27cf8);
        hh<23>(b, c, d, a, word(p, 2), 0xc4ac5665);

        // Here step i takes word 7i mod 16: 0, 7, 14, 5, then 12.
        ii<6>(a, b, c, d, word(p, 0), 0xf4292244);
        ii<10>(d, a, b, c, word(p, 7), 0x432aff97);
        ii<15>(c, d, a, b, word(p, 14), 0xab9423a7);
        ii<21>(b, c, d, a, word(p, 5), 0xfc93a039);
        ii<6>(a, b, c, d, word(p, 12), 0x655b59c3);
        ii<10>(d, a, b, c, word(p, 3), 0x8f0ccc92);
        ii<15>(c, d, a, b, word(p, 10), 0xffeff47d);
        ii<21>(b, c, d, a, word(p, 1), 0x85845dd1);
        ii<6>(a, b, c, d, word(p, 8), 0x6fa87e4f);
        ii<10>(d, a, b, c, word(p, 15), 0xfe2ce6e0);
        ii<15>(c, d, a, b, word(p, 6), 0xa3014314);
        ii<21>(b, c, d, a, word(p, 13), 0x4e0811a1);
        ii<6>(a, b, c, d, word(p, 4), 0xf7537e82);
        ii<10>(d, a, b, c, word(p, 11), 0xbd3af235);
        ii<15>(c, d, a, b, word(p, 2), 0x2ad7d2bb);
        ii<21>(b, c, d, a, word(p, 9), 0xeb86d391);

        // Adding the values from before the block keeps the block step from being simply run
        // backwards; the sums are the input to the next block.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

// Derives the fill level from the bit count, so no separate index can drift from it. After 100
// bytes count[0] is 800, and 800 >> 3 = 100, & 63 = 36. The high word is not needed, since 2^32
// bits is a whole number of blocks.
std::size_t buffered(const cs_MD5_CTX *ctx) noexcept { return (ctx->count[0] >> 3) & (block_bytes - 1); }

} // namespace

extern "C" {

// Must run before the first Update and again after Final, which leaves zeros in the state. The
// buffer needs no clearing, as a zero count marks it empty.
void cs_MD5Init(cs_MD5_CTX *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = 0;
    ctx->count[1] = 0;
}

// Completes a pending partial block first, then takes whole blocks straight from the data and
// keeps the rest in the buffer.
void cs_MD5Update(cs_MD5_CTX *ctx, const void *data, uint32_t len) {
    if (len == 0) return;
    const auto *in = static_cast<const uint8_t *>(data);
    // Has to be read before the count grows below, or it would include the new bytes.
    std::size_t index = buffered(ctx);
    std::size_t left = len;

    // The shift loses the top three bits of len; len >> 29 adds them to the high word. For len =
    // 0x20000001, bits is 8 and count[1] gains 1.
    const uint32_t bits = len << 3;
    ctx->count[0] += bits;
    // A wrapped sum is smaller than what was added: 0xfffffff8 + 16 gives 8, so the carry goes
    // into the high word.
    if (ctx->count[0] < bits) ++ctx->count[1];
    ctx->count[1] += len >> 29;

    if (index != 0) {
        const std::size_t room = block_bytes - index;
        // Strictly less: input that exactly fills the block goes on to be absorbed, so the buffer
        // never keeps 64 bytes between calls.
        if (left < room) {
            std::memcpy(ctx->buffer + index, in, left);
            return;
        }
        std::memcpy(ctx->buffer + index, in, room);
        transform(ctx->state, ctx->buffer, 1);
        in += room;
        left -= room;
        index = 0;
    }
    const std::size_t blocks = left / block_bytes;
    transform(ctx->state, in, blocks);
    in += blocks * block_bytes;
    left -= blocks * block_bytes;
    // Fewer than 64 bytes remain and any earlier partial block is gone, so the rest starts at
    // offset 0. With left = 130, two blocks are absorbed and 2 bytes kept.
    std::memcpy(ctx->buffer, in, left);
}

// Padding: 0x80, zeros up to 56 mod 64, the 64-bit little-endian bit count. The whole context
// is zero afterwards.
void cs_MD5Final(uint8_t digest[16], cs_MD5_CTX *ctx) {
    // The callback absorbs a block when the padding leaves no room for the length, as with 60
    // bytes pending. It calls transform directly, so count still holds the message length alone.
    cs::crypto::pad_final_block<block_bytes, 8>(ctx->buffer, buffered(ctx),
                                                [ctx](const uint8_t *block) { transform(ctx->state, block, 1); });
    store_le32(ctx->buffer + 56, ctx->count[0]);
    store_le32(ctx->buffer + 60, ctx->count[1]);
    transform(ctx->state, ctx->buffer, 1);
    for (int i = 0; i < 4; ++i) store_le32(digest + 4 * i, ctx->state[i]);
    // Comes after the digest is written, because this erases the state it is read from.
    std::memset(ctx, 0, sizeof *ctx);
}

} // extern "C"
