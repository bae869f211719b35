// SHA-512 block compression for x86-64 CPUs with AVX2 and BMI2.
//
// Blocks go in pairs. The message schedules of both blocks of a pair are computed together,
// one block in each 128-bit lane of a vector, and kept as W + K in a stack frame; the rounds
// run on the scalar units with rorx rotates and read W + K from there. The schedule of the next
// pair is computed during the rounds of the second block of the current pair, each new pair of
// words written over a pair that both blocks have already read, so that the vector work
// overlaps the rounds.
//
// The rounds are written as instruction sequences of their own: with the working variables,
// the schedule and the frame pointer all held in registers at once, compilers spill and
// reorder enough to lose a fair part of the speed. Everything around them (loading and byte
// swapping the message, the first schedule, the frame) is intrinsics.
#include "crypto/sha512_impl.hpp"

#if defined(CODESIGN_SHA512_VECTOR)

#include <immintrin.h>

#include <cstddef>

#define CS_VECTOR_CODE __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

namespace cs::sha512 {
namespace {

// Everything the rounds read and write, addressed from one register. Word t of block 0 of the
// current pair is at wk0[t] (W[t] + K[t]), of block 1 at wk1[t].
struct alignas(32) Frame {
    uint64_t k[80];
    uint64_t wk0[80];
    uint64_t wk1[80];
    uint64_t state[8];
    __m256i next[8]; // words 2i, 2i+1 of the next pair's two blocks
    __m256i rotr8;   // byte shuffle: rotate each 64-bit lane right by 8 bits
};
static_assert(offsetof(Frame, k) == 0 && offsetof(Frame, wk0) == 640 && offsetof(Frame, wk1) == 1280 &&
              offsetof(Frame, state) == 1920 && offsetof(Frame, next) == 1984 && offsetof(Frame, rotr8) == 2240 &&
              sizeof(Frame) == 2272, "the instruction sequences below use these offsets");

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
    const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(f.k + t)));
    const __m256i wk = add(w, k);
    _mm_store_si128(reinterpret_cast<__m128i *>(f.wk0 + t), _mm256_castsi256_si128(wk));
    _mm_store_si128(reinterpret_cast<__m128i *>(f.wk1 + t), _mm256_extracti128_si256(wk, 1));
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
// share a bit); rax, rbx, rcx are scratch; rdi points into the frame and moves on by 16 words
// every 16 rounds. The schedule of the next pair is in ymm0..ymm7, scratch in ymm8..ymm10, the
// byte shuffle for sigma0 in ymm11.

// One round, with up to twelve vector instructions (s1..s12) spread among its scalar ones so
// that the schedule work of the next pair goes beside the rounds rather than in bursts.
#define CS_ROUND(a, b, c, d, e, f, g, h, ab, bc, wk, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12) \
    "rorx $14, " e ", %%rbx\n\t" \
    "rorx $18, " e ", %%rax\n\t" \
    s1 "andn " g ", " e ", %%rcx\n\t" \
    "xor %%rax, %%rbx\n\t" \
    s2 "add " wk ", " h "\n\t" \
    "rorx $41, " e ", %%rax\n\t" \
    s3 "add %%rcx, " h "\n\t" \
    "mov " f ", %%rcx\n\t" \
    s4 "and " e ", %%rcx\n\t" \
    "xor %%rax, %%rbx\n\t" \
    s5 "add %%rcx, " h "\n\t" \
    "mov " a ", " ab "\n\t" \
    s6 "add %%rbx, " h "\n\t" \
    "xor " b ", " ab "\n\t" \
    s7 "rorx $28, " a ", %%rbx\n\t" \
    "add " h ", " d "\n\t" \
    s8 "and " ab ", " bc "\n\t" \
    "rorx $34, " a ", %%rax\n\t" \
    s9 "xor " b ", " bc "\n\t" \
    "xor %%rax, %%rbx\n\t" \
    s10 "add " bc ", " h "\n\t" \
    "rorx $39, " a ", %%rax\n\t" \
    s11 "xor %%rax, %%rbx\n\t" \
    "add %%rbx, " h "\n\t" \
    s12

#define CS_NOTHING "", "", "", "", "", "", "", "", "", "", "", ""

// The working variables of round j of a sixteen start at r(8 + (-j mod 8)); rdx and rsi take
// turns for a ^ b. W + K is read at offset `lane` from rdi. The extra arguments are the vector
// instructions to go beside the round.
#define CS_WK(lane, j) #lane "+8*" #j "(%%rdi)"
#define CS_ROUND_0(lane, j, ...) CS_ROUND("%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%rdx", "%%rsi", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_1(lane, j, ...) CS_ROUND("%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%rsi", "%%rdx", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_2(lane, j, ...) CS_ROUND("%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%rdx", "%%rsi", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_3(lane, j, ...) CS_ROUND("%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%r12", "%%rsi", "%%rdx", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_4(lane, j, ...) CS_ROUND("%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%r11", "%%rdx", "%%rsi", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_5(lane, j, ...) CS_ROUND("%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%r10", "%%rsi", "%%rdx", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_6(lane, j, ...) CS_ROUND("%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%r9", "%%rdx", "%%rsi", CS_WK(lane, j), __VA_ARGS__)
#define CS_ROUND_7(lane, j, ...) CS_ROUND("%%r9", "%%r10", "%%r11", "%%r12", "%%r13", "%%r14", "%%r15", "%%r8", "%%rsi", "%%rdx", CS_WK(lane, j), __VA_ARGS__)

// Rounds 2i and 2i+1 of a sixteen with the vector instructions of `first` and `second` beside
// them (each a macro giving twelve instructions, for schedule pair i).
#define CS_TWO_ROUNDS(lane, i, r0, r1, first, second, ...)                                               \
    CS_ROUND_##r0(lane, CS_TWICE(i), first(i, __VA_ARGS__))                                              \
    CS_ROUND_##r1(lane, CS_TWICE_PLUS_ONE(i), second(i, __VA_ARGS__))

#define CS_TWICE(i) CS_TWICE_##i
#define CS_TWICE_0 0
#define CS_TWICE_1 2
#define CS_TWICE_2 4
#define CS_TWICE_3 6
#define CS_TWICE_4 8
#define CS_TWICE_5 10
#define CS_TWICE_6 12
#define CS_TWICE_7 14
#define CS_TWICE_PLUS_ONE(i) CS_TWICE_PLUS_ONE_##i
#define CS_TWICE_PLUS_ONE_0 1
#define CS_TWICE_PLUS_ONE_1 3
#define CS_TWICE_PLUS_ONE_2 5
#define CS_TWICE_PLUS_ONE_3 7
#define CS_TWICE_PLUS_ONE_4 9
#define CS_TWICE_PLUS_ONE_5 11
#define CS_TWICE_PLUS_ONE_6 13
#define CS_TWICE_PLUS_ONE_7 15

#define CS_NONE(i, ...) CS_NOTHING

// Sixteen rounds; `first` and `second` give the vector work beside each pair of rounds.
#define CS_SIXTEEN_ROUNDS(lane, first, second)                                                           \
    CS_TWO_ROUNDS(lane, 0, 0, 1, first, second, 0, 1, 4, 5, 7)                                           \
    CS_TWO_ROUNDS(lane, 1, 2, 3, first, second, 1, 2, 5, 6, 0)                                           \
    CS_TWO_ROUNDS(lane, 2, 4, 5, first, second, 2, 3, 6, 7, 1)                                           \
    CS_TWO_ROUNDS(lane, 3, 6, 7, first, second, 3, 4, 7, 0, 2)                                           \
    CS_TWO_ROUNDS(lane, 4, 0, 1, first, second, 4, 5, 0, 1, 3)                                           \
    CS_TWO_ROUNDS(lane, 5, 2, 3, first, second, 5, 6, 1, 2, 4)                                           \
    CS_TWO_ROUNDS(lane, 6, 4, 5, first, second, 6, 7, 2, 3, 5)                                           \
    CS_TWO_ROUNDS(lane, 7, 6, 7, first, second, 7, 0, 3, 4, 6)

// W + K of schedule pair i (words 2i, 2i+1 of a sixteen, both blocks) from ymm(x) into the
// frame, after the round that read the last of the old words there.
#define CS_STORE_FIRST(i, x, ...) CS_NOTHING
#define CS_STORE_SECOND(i, x, ...)                                                                       \
    "", "", "", "", "", "", "", "",                                                                      \
    "vbroadcasti128 16*" #i "(%%rdi), %%ymm9\n\t",                                                       \
    "vpaddq %%ymm" #x ", %%ymm9, %%ymm9\n\t",                                                            \
    "vmovdqa %%xmm9, 640+16*" #i "(%%rdi)\n\t",                                                          \
    "vextracti128 $1, %%ymm9, 1280+16*" #i "(%%rdi)\n\t"

// Schedule pair i: ymm(x0) = (W[t-16], W[t-15]) becomes (W[t], W[t+1]) from x1 = (W[t-14],
// W[t-13]), x4, x5 and x7 likewise, and its W + K is stored. Twelve instructions beside the
// first round of a pair, thirteen beside the second.
#define CS_STEP_FIRST(i, x0, x1, x4, x5, x7)                                                             \
    "vpalignr $8, %%ymm" #x0 ", %%ymm" #x1 ", %%ymm8\n\t", /* W[t-15], W[t-14] */                     \
    "vpalignr $8, %%ymm" #x4 ", %%ymm" #x5 ", %%ymm9\n\t", /* W[t-7], W[t-6] */                       \
    "vpaddq %%ymm9, %%ymm" #x0 ", %%ymm" #x0 "\n\t",                                                     \
    "vpsrlq $1, %%ymm8, %%ymm9\n\t",                                                                     \
    "vpsllq $63, %%ymm8, %%ymm10\n\t",                                                                   \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t",                                                                 \
    "vpsrlq $7, %%ymm8, %%ymm10\n\t",                                                                    \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t",                                                                 \
    "vpshufb %%ymm11, %%ymm8, %%ymm10\n\t",                                                              \
    "vpxor %%ymm10, %%ymm9, %%ymm9\n\t", /* sigma0 */                                                   \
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
    "vpxor %%ymm9, %%ymm8, %%ymm8\n\t", /* sigma1 */                                                    \
    "vpaddq %%ymm8, %%ymm" #x0 ", %%ymm" #x0 "\n\t"                                                      \
    "vbroadcasti128 16*" #i "(%%rdi), %%ymm9\n\t",                                                       \
    "vpaddq %%ymm" #x0 ", %%ymm9, %%ymm9\n\t",                                                           \
    "vmovdqa %%xmm9, 640+16*" #i "(%%rdi)\n\t",                                                          \
    "vextracti128 $1, %%ymm9, 1280+16*" #i "(%%rdi)\n\t"

#define CS_LOAD_STATE                                                                                    \
    "mov 1920(%%rdi), %%r8\n\t"                                                                          \
    "mov 1928(%%rdi), %%r9\n\t"                                                                          \
    "mov 1936(%%rdi), %%r10\n\t"                                                                         \
    "mov 1944(%%rdi), %%r11\n\t"                                                                         \
    "mov 1952(%%rdi), %%r12\n\t"                                                                         \
    "mov 1960(%%rdi), %%r13\n\t"                                                                         \
    "mov 1968(%%rdi), %%r14\n\t"                                                                         \
    "mov 1976(%%rdi), %%r15\n\t"                                                                         \
    "mov %%r9, %%rsi\n\t"                                                                                \
    "xor %%r10, %%rsi\n\t"               /* b ^ c for the first round */

// After 80 rounds rdi has moved on by 80 words.
#define CS_ADD_STATE                                                                                     \
    "add %%r8, 1920-640(%%rdi)\n\t"                                                                      \
    "add %%r9, 1928-640(%%rdi)\n\t"                                                                      \
    "add %%r10, 1936-640(%%rdi)\n\t"                                                                     \
    "add %%r11, 1944-640(%%rdi)\n\t"                                                                     \
    "add %%r12, 1952-640(%%rdi)\n\t"                                                                     \
    "add %%r13, 1960-640(%%rdi)\n\t"                                                                     \
    "add %%r14, 1968-640(%%rdi)\n\t"                                                                     \
    "add %%r15, 1976-640(%%rdi)\n\t"

#define CS_CLOBBERS                                                                                      \
    "rax", "rbx", "rcx", "rdx", "rsi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"

#define CS_ROUNDS_ONLY(lane)                                                                             \
    __asm__ volatile(CS_LOAD_STATE                                                                       \
                     "movl $5, %[count]\n\t"                                                             \
                     "1:\n\t" CS_SIXTEEN_ROUNDS(lane, CS_NONE, CS_NONE)                                                    \
                     "add $128, %%rdi\n\t"                                                               \
                     "decl %[count]\n\t"                                                                 \
                     "jnz 1b\n\t" CS_ADD_STATE                                                           \
                     : "+D"(p), [count] "=m"(count)                                                      \
                     : "m"(f)                                                                            \
                     : CS_CLOBBERS)

// Eighty rounds over block 0 or block 1 of the frame's schedule.
CS_VECTOR_CODE void rounds(Frame &f, int block) {
    char *p = reinterpret_cast<char *>(&f);
    int32_t count;
    if (block == 0) CS_ROUNDS_ONLY(640);
    else CS_ROUNDS_ONLY(1280);
}

// Eighty rounds over block 1 while the words of the next pair, in f.next, are stored and
// extended: the words t, t+1 of the next pair are written right after rounds t and t+1.
CS_VECTOR_CODE void rounds_extending(Frame &f) {
    char *p = reinterpret_cast<char *>(&f);
    int32_t count;
    __asm__ volatile(CS_LOAD_STATE                                         //
                     "vmovdqa 2240(%%rdi), %%ymm11\n\t"                    //
                     "vmovdqa 1984(%%rdi), %%ymm0\n\t"                     //
                     "vmovdqa 2016(%%rdi), %%ymm1\n\t"                     //
                     "vmovdqa 2048(%%rdi), %%ymm2\n\t"                     //
                     "vmovdqa 2080(%%rdi), %%ymm3\n\t"                     //
                     "vmovdqa 2112(%%rdi), %%ymm4\n\t"                     //
                     "vmovdqa 2144(%%rdi), %%ymm5\n\t"                     //
                     "vmovdqa 2176(%%rdi), %%ymm6\n\t"                     //
                     "vmovdqa 2208(%%rdi), %%ymm7\n\t"                     //
                     CS_SIXTEEN_ROUNDS(1280, CS_STORE_FIRST, CS_STORE_SECOND)   //
                     "add $128, %%rdi\n\t"                                 //
                     "movl $4, %[count]\n\t"                               //
                     "1:\n\t"                                              //
                     CS_SIXTEEN_ROUNDS(1280, CS_STEP_FIRST, CS_STEP_SECOND)     //
                     "add $128, %%rdi\n\t"                                 //
                     "decl %[count]\n\t"                                   //
                     "jnz 1b\n\t"                                          //
                     CS_ADD_STATE
                     : "+D"(p), [count] "=m"(count)
                     : "m"(f)
                     : CS_CLOBBERS, "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11");
}

} // namespace

__attribute__((target("avx2,bmi,bmi2"))) void compress_avx2(uint64_t state[8], const uint8_t *data,
                                                             std::size_t blocks) noexcept {
    if (blocks == 0) return;
    Frame f;
    for (int t = 0; t < 80; t += 4) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(f.k + t),
                           _mm256_load_si256(reinterpret_cast<const __m256i *>(round_constants + t)));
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

#endif
