// SPDX-License-Identifier: Apache-2.0
// SHA-512 block compression (FIPS 180-4, 6.4.2) in plain C++ for any CPU.
//
// Written for what every compiler does well: the rounds are unrolled sixteen at a time with the
// working variables renamed instead of moved, the message schedule lives in a window of sixteen
// words indexed by constants (so it stays in registers where the target has enough of them), and
// the only memory the rounds read besides the message is the table of round constants.
#include <bit>

#include "crypto/sha512_impl.hpp"

namespace cs::sha512 {
namespace {

// Big-endian load; compilers turn the shifts into one load and a byte swap.
inline uint64_t load_be64(const uint8_t *p) noexcept {
    return uint64_t{p[0]} << 56 | uint64_t{p[1]} << 48 | uint64_t{p[2]} << 40 | uint64_t{p[3]} << 32 |
           uint64_t{p[4]} << 24 | uint64_t{p[5]} << 16 | uint64_t{p[6]} << 8 | uint64_t{p[7]};
}

// The sigma functions with rotations folded into one another, so that a target with two-operand
// rotates needs fewer copies:
//   rotr(x,14) ^ rotr(x,18) ^ rotr(x,41) == rotr(x,14) ^ rotr(x ^ rotr(x,23), 18)
//   rotr(x,28) ^ rotr(x,34) ^ rotr(x,39) == rotr(x ^ rotr(x ^ rotr(x,5), 6), 28)
//   rotr(x,1) ^ rotr(x,8) == rotr(x ^ rotr(x,7), 1),  rotr(x,19) ^ rotr(x,61) == rotr(x ^ rotr(x,42), 19)
// Sigma1 keeps one rotation apart: it is on the round's longest dependency chain.
constexpr uint64_t big_sigma1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x ^ std::rotr(x, 23), 18); }
constexpr uint64_t big_sigma0(uint64_t x) { return std::rotr(x ^ std::rotr(x ^ std::rotr(x, 5), 6), 28); }
constexpr uint64_t small_sigma0(uint64_t x) { return std::rotr(x ^ std::rotr(x, 7), 1) ^ (x >> 7); }
constexpr uint64_t small_sigma1(uint64_t x) { return std::rotr(x ^ std::rotr(x, 42), 19) ^ (x >> 6); }
constexpr uint64_t choose(uint64_t e, uint64_t f, uint64_t g) { return g ^ (e & (f ^ g)); }
// b ^ c is the previous round's a ^ b, which the compiler keeps from one round to the next.
constexpr uint64_t majority(uint64_t a, uint64_t b, uint64_t c) { return b ^ ((a ^ b) & (b ^ c)); }

// One round with the variables named by their place in it: it adds T1 to d (the next round's e)
// and leaves T1 + T2 in h (the next round's a); the caller renames the other six.
inline void round(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e, uint64_t f, uint64_t g,
                  uint64_t &h, uint64_t k_plus_w) noexcept {
    h += big_sigma1(e) + choose(e, f, g) + k_plus_w;
    d += h;
    h += big_sigma0(a) + majority(a, b, c);
}

// Sixteen rounds from round `t` on, one full turn of the variable names and of the window.
// From round 16 on each round first replaces its window word by the next schedule word:
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16].
template <bool Expand>
inline void sixteen_rounds(uint64_t (&v)[8], uint64_t (&w)[16], const uint64_t *k) noexcept {
    uint64_t &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4], &f = v[5], &g = v[6], &h = v[7];
    auto word = [&w](int i) noexcept {
        if constexpr (Expand) {
            w[i] += small_sigma1(w[(i + 14) & 15]) + w[(i + 9) & 15] + small_sigma0(w[(i + 1) & 15]);
        }
        return w[i];
    };
    round(a, b, c, d, e, f, g, h, k[0] + word(0));
    round(h, a, b, c, d, e, f, g, k[1] + word(1));
    round(g, h, a, b, c, d, e, f, k[2] + word(2));
    round(f, g, h, a, b, c, d, e, k[3] + word(3));
    round(e, f, g, h, a, b, c, d, k[4] + word(4));
    round(d, e, f, g, h, a, b, c, k[5] + word(5));
    round(c, d, e, f, g, h, a, b, k[6] + word(6));
    round(b, c, d, e, f, g, h, a, k[7] + word(7));
    round(a, b, c, d, e, f, g, h, k[8] + word(8));
    round(h, a, b, c, d, e, f, g, k[9] + word(9));
    round(g, h, a, b, c, d, e, f, k[10] + word(10));
    round(f, g, h, a, b, c, d, e, k[11] + word(11));
    round(e, f, g, h, a, b, c, d, k[12] + word(12));
    round(d, e, f, g, h, a, b, c, k[13] + word(13));
    round(c, d, e, f, g, h, a, b, k[14] + word(14));
    round(b, c, d, e, f, g, h, a, k[15] + word(15));
}

} // namespace

void compress_portable(uint64_t state[8], const uint8_t *data, std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, data += block_bytes) {
        uint64_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = load_be64(data + 8 * t);
        uint64_t v[8];
        for (int i = 0; i < 8; ++i) v[i] = state[i];

        sixteen_rounds<false>(v, w, round_constants);
        for (int t = 16; t < 80; t += 16) sixteen_rounds<true>(v, w, round_constants + t);

        for (int i = 0; i < 8; ++i) state[i] += v[i];
    }
}

} // namespace cs::sha512
