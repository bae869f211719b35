// SPDX-License-Identifier: Apache-2.0
// SHA-512 block compression for x86-64 CPUs with AVX2, BMI1 and BMI2.
//
// Blocks go in pairs. The message schedules of both blocks of a pair are computed together,
// one block in each 128-bit lane of a vector, and kept as W + K in a stack frame; the rounds run
// on the scalar units with rorx rotates and read W + K from there. The schedule of the next pair
// is computed during the rounds of the second block of the current pair, a few vector
// instructions beside every scalar one, each new pair of words written over a pair that both
// blocks have already read.
//
// The rounds are instruction sequences of their own (below): with the eight working variables,
// the schedule and the frame pointer all wanted in registers at once, compilers spill and
// reorder enough to lose a good part of the speed. Loading and byte-swapping the message, the
// first schedule and the frame are intrinsics.
#include "crypto/sha512_impl.hpp"

#if defined(CODESIGN_SHA512_VECTOR) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#define CS_VECTOR_CODE __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

namespace cs::sha512 {
namespace {

// Everything the rounds read and write, addressed from one register. W[t] + K[t] of the current
// pair is at wk[2t - t % 2] for block 0 and two places further for block 1, so that words t and
// t+1 (t even) of both blocks make one vector; k2 holds K[t], K[t+1] twice at the same places.
struct alignas(32) Frame {
    uint64_t k2[160];
    uint64_t wk[160];
    uint64_t state[8];
    __m256i next[8]; // words 2i, 2i+1 of the next pair's two blocks
    __m256i rotr8;   // byte shuffle: rotate each 64-bit lane right by 8 bits
};
static_assert(offsetof(Frame, k2) == 0 && offsetof(Frame, wk) == 1280 && offsetof(Frame, state) == 2560 &&
                  offsetof(Frame, next) == 2624 && offsetof(Frame, rotr8) == 2880 && sizeof(Frame) == 2912,
              "the instruction sequences below use these offsets");

// ---- message schedule in intrinsics: words t and t+1 of block 0 in the low lane, of block 1 in
// the high lane ----

CS_VECTOR_CODE __m256i shr(__m256i x, int n) { return _mm256_srli_epi64(x, n); }
CS_VECTOR_CODE __m256i shl(__m256i x, int n) { return _mm256_slli_epi64(x, n); }
CS_VECTOR_CODE __m256i xor3(__m256i x, __m256i y, __m256i z) { return _mm256_xor_si256(_mm256_xor_si256(x, y), z); }
CS_VECTOR_CODE __m256i add(__m256i x, __m256i y) { return _mm256_add_epi64(x, y); }

// sigma0(x) = rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7)
CS_VECTOR_CODE __m256i small_sigma0(__m256i x, __m256i rotr8) {
    return xor3(_mm256_xor_si256(shr(x, 1), shl(x, 63)), _mm256_shuffle_epi8(x, rotr8), shr(x, 7));
}

// sigma1(x) = rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6)
CS_VECTOR_CODE __m256i small_sigma1(__m256i x) {
    const __m256i left3 = shl(x, 3), right19 = shr(x, 19);
    return xor3(xor3(shr(x, 6), left3, right19), shl(left3, 42), shr(right19, 42));
}

// Words 2i, 2i+1 of block0 and block1 (which may be the same block), byte-swapped.
CS_VECTOR_CODE __m256i load_words(const uint8_t *block0, const uint8_t *block1, int i) {
    const __m256i bswap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, //
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block0 + 16 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block1 + 16 * i));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), bswap);
}

CS_VECTOR_CODE void store_wk(Frame &f, int t, __m256i w) {
    const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i *>(f.k2 + 2 * t));
    _mm256_store_si256(reinterpret_cast<__m256i *>(f.wk + 2 * t), add(w, k));
}

// The whole schedule of a pair with nothing beside it (the first pair of a call).
// W[t] = sigma1(W[t-2]) + W[t-7] + sigma0(W[t-15]) + W[t-16]; W[t+1] needs sigma1(W[t-1]),
// not W[t], so both words of a pair are computed at once.
CS_VECTOR_CODE void schedule(Frame &f, const uint8_t *block0, const uint8_t *block1) {
    __m256i w[8];
    for (int i = 0; i < 8; ++i) {
        w[i] = load_words(block0, block1, i);
        store_wk(f, 2 * i, w[i]);
    }
    for (int t = 16; t < 80; t += 2) {
        const int i = (t / 2) & 7;
        const __m256i w15 = _mm256_alignr_epi8(w[(i + 1) & 7], w[i], 8);
        const __m256i w7 = _mm256_alignr_epi8(w[(i + 5) & 7], w[(i + 4) & 7], 8);
        w[i] = add(add(w[i], small_sigma0(w15, f.rotr8)), add(w7, small_sigma1(w[(i + 7) & 7])));
        store_wk(f, t, w[i]);
    }
}

// ---- rounds ----
//
// Registers: working variables in r8..r15, rotating by one place per round so that no values
// move; rdx and rsi hold a ^ b of the last round, which is b ^ c of the next, for
// Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)); Ch(e, f, g) = (e & f) + (~e & g) (the terms never
// share a bit); rax, rbx, rcx are scratch; rdi points into the frame and moves on by 32 words
// (sixteen rounds of both blocks) every sixteen rounds. The schedule of the next pair is in
// ymm0..ymm7, scratch in ymm8..ymm10, the byte shuffle for sigma0 in ymm11, a loop count in
// xmm12.

// One round, with twelve places (s1..s12) for vector instructions among its scalar ones.
#define CS_ROUND(a, b, c, d, e, f, g, h, ab, bc, wk, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12)  \
    "rorx $14, " e ", %%rbx\n\t"                                                                         \
    "rorx $18, " e ", %%rax\n\t" s1                                                                      \
    "andn " g ", " e ", %%rcx\n\t"       /* ~e & g */                                                    \
    "xor %%rax, %%rbx\n\t" s2                                                                            \
    "add " wk ", " h "\n\t"              /* h += W + K */                                                \
    "rorx $41, " e ", %%rax\n\t" s3                                                                      \
    "add %%rcx, " h "\n\t"                                                                               \
    "mov " f ", %%rcx\n\t" s4                                                                            \
    "and " e ", %%rcx\n\t"               /* e & f */                                                     \
    "xor %%rax, %%rbx\n\t" s5            /* Sigma1(e) */                                                 \
    "add %%rcx, " h "\n\t"               /* h += Ch(e, f, g) */                                          \
    "mov " a ", " ab "\n\t" s6                                                                           \
    "add %%rbx, " h "\n\t"               /* h = T1 */                                                    \
    "xor " b ", " ab "\n\t" s7           /* a ^ b */                                                     \
    "rorx $28, " a ", %%rbx\n\t"                                                                         \
    "add " h ", " d "\n\t" s8            /* new e = d + T1 */                                            \
    "and " ab ", " bc "\n\t"                                                                             \
    "rorx $34, " a ", %%rax\n\t" s9                                                                      \
    "xor " b ", " bc "\n\t"              /* Maj(a, b, c) */                                              \
    "xor %%rax, %%rbx\n\t" s10                                                                           \
    "add " bc ", " h "\n\t"                                                                              \
    "rorx $39, " a ", %%rax\n\t" s11                                                                     \
    "xor %%rax, %%rbx\n\t"               /* Sigma0(a) */                                                 \
    "add %%rbx, " h "\n\t" s12           /* new a = T1 + T2 */

// Round j = 2i + half / 8 of sixteen (R is j mod 8): the working variables start at
// r(8 + (-j mod 8)), rdx and rsi take turns for a ^ b, W + K is read at lane + 32i + half from
// rdi. The further arguments are the twelve vector instructions to go beside the round. CS_R0 to
// CS_R7 are alike by design: each is one rotation of the working registers, written out because
// the preprocessor cannot rotate a list.
#define CS_WK(lane, i, half) #lane "+32*" #i "+" #half "(%%rdi)"
#define CS_R(R, lane, i, half, ...) CS_R##R(CS_WK(lane, i, half), __VA_ARGS__)
#define CS_R0(wk, ...)                                                                                      \
    CS_ROUND("%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rdx", "%%rsi", wk, __VA_ARGS__)
#define CS_R1(wk, ...)                                                                                      \
    CS_ROUND("%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%rsi", "%%rdx", wk, __VA_ARGS__)
#define CS_R2(wk, ...)                                                                                      \
    CS_ROUND("%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%rdx", "%%rsi", wk, __VA_ARGS__)
#define CS_R3(wk, ...)                                                                                      \
    CS_ROUND("%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%rsi", "%%rdx", wk, __VA_ARGS__)
#define CS_R4(wk, ...)                                                                                      \
    CS_ROUND("%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%rdx", "%%rsi", wk, __VA_ARGS__)
#define CS_R5(wk, ...)                                                                                      \
    CS_ROUND("%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%rsi", "%%rdx", wk, __VA_ARGS__)
#define CS_R6(wk, ...)                                                                                      \
    CS_ROUND("%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%rdx", "%%rsi", wk, __VA_ARGS__)
#define CS_R7(wk, ...)                                                                                      \
    CS_ROUND("%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%rsi", "%%rdx", wk, __VA_ARGS__)

// Rounds 2i and 2i + 1 of sixteen (rotations R0, R1), with the twelve vector instructions of
// first(i, x...) beside the first and those of second(i, x...) beside the second; x0, x1, x4,
// x5, x7 are the schedule registers of pair i.
#define CS_TWO_ROUNDS(lane, first, second, i, R0, R1, x0, x1, x4, x5, x7)                                \
    CS_R(R0, lane, i, 0, first(i, x0, x1, x4, x5, x7))                                                   \
    CS_R(R1, lane, i, 8, second(i, x0, x1, x4, x5, x7))

#define CS_NONE(i, x0, x1, x4, x5, x7) "", "", "", "", "", "", "", "", "", "", "", ""

// Sixteen rounds; `first` and `second` give the vector work beside each pair of rounds. One
// line per pair on purpose: the numbers are the rotations and schedule registers of that pair.
#define CS_SIXTEEN_ROUNDS(lane, first, second)                                                           \
    CS_TWO_ROUNDS(lane, first, second, 0, 0, 1, 0, 1, 4, 5, 7)                                           \
    CS_TWO_ROUNDS(lane, first, second, 1, 2, 3, 1, 2, 5, 6, 0)                                           \
    CS_TWO_ROUNDS(lane, first, second, 2, 4, 5, 2, 3, 6, 7, 1)                                           \
    CS_TWO_ROUNDS(lane, first, second, 3, 6, 7, 3, 4, 7, 0, 2)                                           \
    CS_TWO_ROUNDS(lane, first, second, 4, 0, 1, 4, 5, 0, 1, 3)                                           \
    CS_TWO_ROUNDS(lane, first, second, 5, 2, 3, 5, 6, 1, 2, 4)                                           \
    CS_TWO_ROUNDS(lane, first, second, 6, 4, 5, 6, 7, 2, 3, 5)                                           \
    CS_TWO_ROUNDS(lane, first, second, 7, 6, 7, 7, 0, 3, 4, 6)

// W + K of the loaded schedule pair i (words 2i, 2i+1 of sixteen, both blocks) from ymm(x0) into
// the frame. The stores go last beside round 2i+1, after it read the last old word there.
#define CS_STORE_SECOND(i, x0, x1, x4, x5, x7)                                                           \
    "", "", "", "", "", "", "", "", "", "",                                                              \
    "vpaddq 32*" #i "(%%rdi), %%ymm" #x0 ", %%ymm9\n\t",                                                 \
    "vmovdqa %%ymm9, 1280+32*" #i "(%%rdi)\n\t"

// Schedule pair i: ymm(x0) = (W[t-16], W[t-15]) becomes (W[t], W[t+1]) from x1 = (W[t-14],
// W[t-13]), x4, x5 and x7 likewise, and its W + K is stored (last, as above). Twelve
// instructions beside the first round of a pair, eleven beside the second.
#define CS_STEP_FIRST(i, x0, x1, x4, x5, x7)                                                             \
    "vpalignr $8, %%ymm" #x0 ", %%ymm" #x1 ", %%ymm8\n\t", /* W[t-15], W[t-14] */                        \
    "vpalignr $8, %%ymm" #x4 ", %%ymm" #x5 ", %%ymm9\n\t", /* W[t-7], W[t-6] */                          \
    "vpaddq %%ymm9, %%ymm" #x0 ", %%ymm" #x0 "\n\t",                                                     \
    "vpsrlq $1, %%ymm8, %%ymm9\n\t",                                                                     \
    "vpsllq $63, %%ymm8, %%ymm10\n\t",                                                                   \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t",                                                                 \
    "vpsrlq $7, %%ymm8, %%ymm10\n\t",                                                                    \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t",                                                                 \
    "vpshufb %%ymm11, %%ymm8, %%ymm10\n\t",                                                              \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t", /* sigma0 */                                                    \
    "vpaddq %%ymm9, %%ymm" #x0 ", %%ymm" #x0 "\n\t",                                                     \
    "vpsrlq $6, %%ymm" #x7 ", %%ymm8\n\t"
#define CS_STEP_SECOND(i, x0, x1, x4, x5, x7)                                                            \
    "vpsllq $3, %%ymm" #x7 ", %%ymm9\n\t",                                                               \
    "vpxor %%ymm9, %%ymm8, %%ymm8\n\t",                                                                  \
    "vpsllq $42, %%ymm9, %%ymm9\n\t",                                                                    \
    "vpxor %%ymm9, %%ymm8, %%ymm8\n\t",                                                                  \
    "vpsrlq $19, %%ymm" #x7 ", %%ymm9\n\t",                                                              \
    "vpxor %%ymm9, %%ymm8, %%ymm8\n\t",                                                                  \
    "vpsrlq $42, %%ymm9, %%ymm9\n\t",                                                                    \
    "vpxor %%ymm9, %%ymm8, %%ymm8\n\t", /* sigma1 */                                                     \
    "vpaddq %%ymm8, %%ymm" #x0 ", %%ymm" #x0 "\n\t",                                                     \
    "vpaddq 32*" #i "(%%rdi), %%ymm" #x0 ", %%ymm9\n\t",                                                 \
    "vmovdqa %%ymm9, 1280+32*" #i "(%%rdi)\n\t",                                                         \
    ""

#define CS_LOAD_STATE                                                                                    \
    "mov 2560(%%rdi), %%r8\n\t"                                                                          \
    "mov 2568(%%rdi), %%r9\n\t"                                                                          \
    "mov 2576(%%rdi), %%r10\n\t"                                                                         \
    "mov 2584(%%rdi), %%r11\n\t"                                                                         \
    "mov 2592(%%rdi), %%r12\n\t"                                                                         \
    "mov 2600(%%rdi), %%r13\n\t"                                                                         \
    "mov 2608(%%rdi), %%r14\n\t"                                                                         \
    "mov 2616(%%rdi), %%r15\n\t"                                                                         \
    "mov %%r9, %%rsi\n\t"                                                                                \
    "xor %%r10, %%rsi\n\t"               /* b ^ c for the first round */

// After eighty rounds rdi has moved on by 160 words.
#define CS_ADD_STATE                                                                                     \
    "add %%r8, 2560-1280(%%rdi)\n\t"                                                                     \
    "add %%r9, 2568-1280(%%rdi)\n\t"                                                                     \
    "add %%r10, 2576-1280(%%rdi)\n\t"                                                                    \
    "add %%r11, 2584-1280(%%rdi)\n\t"                                                                    \
    "add %%r12, 2592-1280(%%rdi)\n\t"                                                                    \
    "add %%r13, 2600-1280(%%rdi)\n\t"                                                                    \
    "add %%r14, 2608-1280(%%rdi)\n\t"                                                                    \
    "add %%r15, 2616-1280(%%rdi)\n\t"

#define CS_CLOBBERS                                                                                      \
    "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "xmm12", "cc", \
        "memory"

// A loop of n turns, counted in xmm12 (no general register is left for it), moving the frame
// pointer on by 32 words a turn.
#define CS_LOOP(n, body)                                                                                 \
    "mov $" #n ", %%eax\n\t"                                                                             \
    "vmovq %%rax, %%xmm12\n\t"                                                                           \
    "1:\n\t" body                                                                                        \
    "add $256, %%rdi\n\t"                                                                                \
    "vmovq %%xmm12, %%rax\n\t"                                                                           \
    "dec %%eax\n\t"                                                                                      \
    "vmovq %%rax, %%xmm12\n\t"                                                                           \
    "jnz 1b\n\t"

// Eighty rounds over the W + K at offset `lane` (1280 for block 0, 1296 for block 1).
#define CS_ROUNDS_ONLY(lane)                                                                             \
    __asm__ volatile(CS_LOAD_STATE CS_LOOP(5, CS_SIXTEEN_ROUNDS(lane, CS_NONE, CS_NONE)) CS_ADD_STATE    \
                     : "+D"(p)                                                                           \
                     :                                                                                   \
                     : CS_CLOBBERS)

// Eighty rounds over block 0 or block 1 of the frame's schedule.
CS_VECTOR_CODE void rounds(Frame &f, int block) {
    char *p = reinterpret_cast<char *>(&f);
    if (block == 0) CS_ROUNDS_ONLY(1280);
    else CS_ROUNDS_ONLY(1296);
}

// Eighty rounds over block 1 while the words of the next pair, in f.next, are stored (beside
// the first sixteen rounds) and extended (beside the other sixty-four): words t, t+1 of the next
// pair are written right after rounds t and t+1 of this block read the old ones.
CS_VECTOR_CODE void rounds_extending(Frame &f) {
    char *p = reinterpret_cast<char *>(&f);
    __asm__ volatile(CS_LOAD_STATE                                         //
                     "vmovdqa 2880(%%rdi), %%ymm11\n\t"                    //
                     "vmovdqa 2624(%%rdi), %%ymm0\n\t"                     //
                     "vmovdqa 2656(%%rdi), %%ymm1\n\t"                     //
                     "vmovdqa 2688(%%rdi), %%ymm2\n\t"                     //
                     "vmovdqa 2720(%%rdi), %%ymm3\n\t"                     //
                     "vmovdqa 2752(%%rdi), %%ymm4\n\t"                     //
                     "vmovdqa 2784(%%rdi), %%ymm5\n\t"                     //
                     "vmovdqa 2816(%%rdi), %%ymm6\n\t"                     //
                     "vmovdqa 2848(%%rdi), %%ymm7\n\t"                     //
                     CS_SIXTEEN_ROUNDS(1296, CS_NONE, CS_STORE_SECOND)     //
                     "add $256, %%rdi\n\t"                                 //
                     CS_LOOP(4, CS_SIXTEEN_ROUNDS(1296, CS_STEP_FIRST, CS_STEP_SECOND)) //
                     CS_ADD_STATE
                     : "+D"(p)
                     :
                     : CS_CLOBBERS, "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11");
}

} // namespace

__attribute__((target("avx2,bmi,bmi2"))) void compress_avx2(uint64_t state[8], const uint8_t *data,
                                                             std::size_t blocks) noexcept {
    if (blocks == 0) return;
    Frame f;
    for (int t = 0; t < 80; t += 2) {
        const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(round_constants + t));
        _mm256_store_si256(reinterpret_cast<__m256i *>(f.k2 + 2 * t), _mm256_broadcastsi128_si256(k));
    }
    for (int i = 0; i < 8; ++i) f.state[i] = state[i];
    f.rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, //
                               1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);

    // The first pair's schedule alone; every later one beside the rounds before it.
    schedule(f, data, blocks >= 2 ? data + block_bytes : data);
    while (blocks != 0) {
        const bool pair = blocks >= 2;
        blocks -= pair ? 2 : 1;
        data += (pair ? 2 : 1) * block_bytes;
        rounds(f, 0);
        if (!pair) break;
        if (blocks == 0) {
            rounds(f, 1);
            break;
        }
        const uint8_t *next1 = blocks >= 2 ? data + block_bytes : data;
        for (int i = 0; i < 8; ++i) f.next[i] = load_words(data, next1, i);
        rounds_extending(f);
    }
    for (int i = 0; i < 8; ++i) state[i] = f.state[i];
}

} // namespace cs::sha512

#undef CS_VECTOR_CODE
#undef CS_ROUND
#undef CS_WK
#undef CS_R
#undef CS_R0
#undef CS_R1
#undef CS_R2
#undef CS_R3
#undef CS_R4
#undef CS_R5
#undef CS_R6
#undef CS_R7
#undef CS_TWO_ROUNDS
#undef CS_NONE
#undef CS_SIXTEEN_ROUNDS
#undef CS_STORE_SECOND
#undef CS_STEP_FIRST
#undef CS_STEP_SECOND
#undef CS_LOAD_STATE
#undef CS_ADD_STATE
#undef CS_CLOBBERS
#undef CS_LOOP
#undef CS_ROUNDS_ONLY

#endif
