// SHA-512 block compression (FIPS 180-4, 6.4.2) in plain C++ for any CPU.
#include <bit>

#include "crypto/sha512_impl.hpp"

namespace cs::sha512 {
namespace {

uint64_t load_be64(const uint8_t *p) noexcept {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

constexpr uint64_t big_sigma0(uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
constexpr uint64_t big_sigma1(uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
constexpr uint64_t small_sigma0(uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
constexpr uint64_t small_sigma1(uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
constexpr uint64_t choose(uint64_t e, uint64_t f, uint64_t g) { return (e & f) ^ (~e & g); }
constexpr uint64_t majority(uint64_t a, uint64_t b, uint64_t c) { return (a & b) ^ (a & c) ^ (b & c); }

} // namespace

void compress_portable(uint64_t state[8], const uint8_t *data, std::size_t blocks) noexcept {
    for (; blocks != 0; --blocks, data += block_bytes) {
        // The message schedule lives in a ring of sixteen words.
        uint64_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = load_be64(data + 8 * t);

        uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 80; ++t) {
            if (t >= 16) {
                w[t & 15] += small_sigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + small_sigma0(w[(t - 15) & 15]);
            }
            const uint64_t t1 = h + big_sigma1(e) + choose(e, f, g) + round_constants[t] + w[t & 15];
            const uint64_t t2 = big_sigma0(a) + majority(a, b, c);
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

} // namespace cs::sha512
