// SPDX-License-Identifier: Apache-2.0
// SHA-512 block compression for aarch64 CPUs with the SHA-512 instructions (ARMv8.2 SHA3
// extension, reported in the HWCAP_SHA512 bit).
//
// The eight working variables live in four vectors, lane 0 first: ab = (a, b), cd = (c, d),
// ef = (e, f), gh = (g, h), as they lie in the state array. One sha512h / sha512h2 pair runs two
// rounds:
//   sha512h  takes (h, g) + K + W of the two rounds, (f, g) and (d, e), and gives T1 of both;
//   sha512h2 takes those and (c), (a, b), and gives the new (a, b).
// After the pair the new (c, d) is the old (a, b), the new (e, f) is the old (c, d) + T1 and the
// new (g, h) is the old (e, f); the code renames instead of moving, so the four vectors turn one
// place every two rounds. The message schedule is a window of eight vectors, two words each,
// that sha512su0 and sha512su1 advance two words at a time.
#include "crypto/sha512_impl.hpp"

#if defined(CODESIGN_SHA512_VECTOR) && defined(__aarch64__)

#include <arm_neon.h>

#if defined(__clang__)
#define CS_SHA512_CODE
#else
#define CS_SHA512_CODE __attribute__((target("arch=armv8.2-a+sha3")))
#endif

namespace cs::sha512 {
namespace {

// Two rounds; kw holds K + W of the first round in lane 0 and of the second in lane 1. On return
// the registers hold, in the order (gh, ab, cd, ef), the new (ab, cd, ef, gh).
CS_SHA512_CODE inline void two_rounds(uint64x2_t ab, uint64x2_t &cd, uint64x2_t ef, uint64x2_t &gh,
                                      uint64x2_t kw) noexcept {
    const uint64x2_t h_plus_kw = vaddq_u64(vextq_u64(kw, kw, 1), gh); // (g + kw[1], h + kw[0])
    const uint64x2_t t1 = vsha512hq_u64(h_plus_kw, vextq_u64(ef, gh, 1), vextq_u64(cd, ef, 1));
    gh = vsha512h2q_u64(t1, cd, ab);
    cd = vaddq_u64(cd, t1);
}

// Words 2j + 16 and 2j + 17 over window vector j: W[t] = sigma1(W[t-2]) + W[t-7] +
// sigma0(W[t-15]) + W[t-16].
CS_SHA512_CODE inline uint64x2_t next_words(uint64x2_t w0, uint64x2_t w1, uint64x2_t w4, uint64x2_t w5,
                                            uint64x2_t w7) noexcept {
    return vsha512su1q_u64(vsha512su0q_u64(w0, w1), w7, vextq_u64(w4, w5, 1));
}

CS_SHA512_CODE inline uint64x2_t load_words(const uint8_t *p) noexcept {
    return vreinterpretq_u64_u8(vrev64q_u8(vld1q_u8(p)));
}

// Sixteen rounds from round `t` on: the variables turn four times, the window once; from round
// 16 on each window vector is replaced by the next two schedule words before it is used.
template <bool Expand>
CS_SHA512_CODE inline void sixteen_rounds(uint64x2_t (&v)[4], uint64x2_t (&w)[8], const uint64_t *k) noexcept {
    uint64x2_t &ab = v[0], &cd = v[1], &ef = v[2], &gh = v[3];
    auto kw = [&w, k](int j) noexcept {
        if constexpr (Expand) w[j] = next_words(w[j], w[(j + 1) & 7], w[(j + 4) & 7], w[(j + 5) & 7], w[(j + 7) & 7]);
        return vaddq_u64(w[j], vld1q_u64(k + 2 * j));
    };
    two_rounds(ab, cd, ef, gh, kw(0));
    two_rounds(gh, ab, cd, ef, kw(1));
    two_rounds(ef, gh, ab, cd, kw(2));
    two_rounds(cd, ef, gh, ab, kw(3));
    two_rounds(ab, cd, ef, gh, kw(4));
    two_rounds(gh, ab, cd, ef, kw(5));
    two_rounds(ef, gh, ab, cd, kw(6));
    two_rounds(cd, ef, gh, ab, kw(7));
}

} // namespace

CS_SHA512_CODE void compress_armv8(uint64_t state[8], const uint8_t *data, std::size_t blocks) noexcept {
    uint64x2_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = vld1q_u64(state + 2 * i);
    for (; blocks != 0; --blocks, data += block_bytes) {
        const uint64x2_t start[4] = {v[0], v[1], v[2], v[3]};
        uint64x2_t w[8];
        for (int j = 0; j < 8; ++j) w[j] = load_words(data + 16 * j);

        sixteen_rounds<false>(v, w, round_constants);
        for (int t = 16; t < 80; t += 16) sixteen_rounds<true>(v, w, round_constants + t);

        for (int i = 0; i < 4; ++i) v[i] = vaddq_u64(v[i], start[i]);
    }
    for (int i = 0; i < 4; ++i) vst1q_u64(state + 2 * i, v[i]);
}

} // namespace cs::sha512

#endif
