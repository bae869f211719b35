// SPDX-License-Identifier: Apache-2.0
// Montgomery exponentiation for targets that multiply 32-bit digits into 64-bit products.
//
// Numbers are held in 74 limbs of 28 bits (R = 2^2072). A product of two limbs is below 2^56, so
// a 64-bit column can take every product a multiplication and its reduction add to it (at most
// 2 x 74 of them, below 2^63.3) without a carry: the rows are plain multiply-adds that do not
// wait on one another, which the compiler turns into vector code where the target has it.
// Carries are resolved once per reduction step for the quotient limb, and once at the end.
//
// Values stay below 2m between steps (R > 4m), so no step needs a final subtraction; the result
// gets one. The last multiplication of the walk takes the base in ordinary form, which brings the
// result out of Montgomery form without a separate step.
#include "crypto/bignum_montgomery.hpp"

#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

#include <cstring>

namespace cs::bn {
namespace {

constexpr unsigned kBits = 28;
constexpr uint32_t kMask = (uint32_t{1} << kBits) - 1;
constexpr std::size_t kLimbs = 74;           // 2,072 bits, R above 4m for every m below 2^2048
constexpr std::size_t kPadded = kLimbs + 4;  // zero limbs above the top, for the rows' overrun
constexpr std::size_t kColumns = 2 * kLimbs + 8;
// R = 2^(32 x 64 + 24) in digits and bits: the shift that takes a value into Montgomery form.
constexpr std::size_t kRDigits = 64;
constexpr unsigned kRBits = 24;
static_assert(kRDigits * 32 + kRBits == kLimbs * kBits);
static_assert(kLimbs * kBits >= kMontgomeryMaxDigits * 32 + 2, "R must exceed 4m");

// A number in limbs, with a copy one limb up (up[j] = limb[j - 1]) so that a row can take two
// multipliers at once: acc[i + j] += x[i] * limb[j] + x[i + 1] * up[j].
struct Operand {
    uint32_t limb[kPadded];
    uint32_t up[kPadded];
};

struct Modulus {
    Operand n;
    uint32_t inverse; // -m^-1 mod 2^28
};

using Columns = uint64_t[kColumns];

// The rows below are plain multiply-adds that the compiler turns into vector code; on x86
// processors with AVX2 twice as many columns fit in a vector as in SSE2's, so there they are
// compiled once more for AVX2 and the loader picks the version the processor runs. The loader
// runs that choice before ThreadSanitizer's runtime is up, so its builds keep one version; so do
// clang's, which would export the chooser from the shared library.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CS_BN_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CS_BN_THREAD_SANITIZER 1
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__clang__) && \
    defined(__linux__) && !defined(CS_BN_THREAD_SANITIZER)
#define CS_BN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CS_BN_VECTOR_CLONES
#endif

// t[0..len) += b[j] * s0 + c[j] * s1: both products of each column in one step.
inline void add_rows(uint64_t *__restrict t, const uint32_t *__restrict b, const uint32_t *__restrict c,
                     uint32_t s0, uint32_t s1, std::size_t len) noexcept {
    for (std::size_t j = 0; j < len; ++j) {
        t[j] += static_cast<uint64_t>(b[j]) * s0 + static_cast<uint64_t>(c[j]) * s1;
    }
}

void make_operand(Operand &out, const uint32_t *limbs) noexcept {
    std::memcpy(out.limb, limbs, sizeof out.limb);
    out.up[0] = 0;
    std::memcpy(out.up + 1, limbs, (kPadded - 1) * sizeof(uint32_t));
}

// count 32-bit digits (a value below 2^2072) to 28-bit limbs, zeros above.
void digits_to_limbs(uint32_t *limbs, const uint32_t *digits, std::size_t count) noexcept {
    std::memset(limbs, 0, kPadded * sizeof(uint32_t));
    uint64_t window = 0;
    unsigned held = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        window |= static_cast<uint64_t>(digits[i]) << held;
        held += 32;
        while (held >= kBits) {
            limbs[out++] = static_cast<uint32_t>(window) & kMask;
            window >>= kBits;
            held -= kBits;
        }
    }
    if (held != 0) {
        limbs[out] = static_cast<uint32_t>(window);
    }
}

// The low count 32-bit digits of a value in limbs.
void limbs_to_digits(uint32_t *digits, const uint32_t *limbs, std::size_t count) noexcept {
    uint64_t window = 0;
    unsigned held = 0;
    std::size_t in = 0;
    for (std::size_t i = 0; i < count; ++i) {
        while (held < 32 && in < kLimbs) {
            window |= static_cast<uint64_t>(limbs[in++]) << held;
            held += kBits;
        }
        digits[i] = static_cast<uint32_t>(window);
        window >>= 32;
        held = held >= 32 ? held - 32 : 0;
    }
}

// The quotient limb that clears a column: c * m + column is 0 mod 2^28.
inline uint32_t clearing_limb(uint64_t column, const Modulus &mod) noexcept {
    return (static_cast<uint32_t>(column) * mod.inverse) & kMask;
}

// r = acc / R mod m, below 2m for the products of two numbers below 2m; acc is used up.
// Two quotient limbs per row; the first four columns of each row are done ahead so that the next
// row's quotient limbs are known before this row's long tail, which then does not hold them up.
CS_BN_VECTOR_CLONES void reduce(uint32_t *r, uint64_t *acc, const Modulus &mod) noexcept {
    const uint32_t *n = mod.n.limb;
    const uint32_t *up = mod.n.up;
    uint32_t q0 = clearing_limb(acc[0], mod);
    uint32_t q1 = clearing_limb(acc[1] + static_cast<uint64_t>(q0) * n[1] +
                                    ((acc[0] + static_cast<uint64_t>(q0) * n[0]) >> kBits),
                                mod);
    for (std::size_t i = 0; i < kLimbs; i += 2) {
        uint64_t *t = acc + i;
        t[0] += static_cast<uint64_t>(q0) * n[0];
        for (std::size_t j = 1; j < 4; ++j) {
            t[j] += static_cast<uint64_t>(q0) * n[j] + static_cast<uint64_t>(q1) * up[j];
        }
        t[1] += t[0] >> kBits;
        t[2] += t[1] >> kBits;
        const uint32_t next0 = clearing_limb(t[2], mod);
        const uint32_t next1 = clearing_limb(
            t[3] + static_cast<uint64_t>(next0) * n[1] + ((t[2] + static_cast<uint64_t>(next0) * n[0]) >> kBits), mod);
        add_rows(t + 4, n + 4, up + 4, q0, q1, kLimbs);
        q0 = next0;
        q1 = next1;
    }
    uint64_t carry = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        carry += acc[kLimbs + i];
        r[i] = static_cast<uint32_t>(carry) & kMask;
        carry >>= kBits;
    }
    std::memset(r + kLimbs, 0, (kPadded - kLimbs) * sizeof(uint32_t));
}

// acc = a^2: each cross product once with the doubled limb, two rows at a time.
CS_BN_VECTOR_CLONES void square(uint64_t *acc, const uint32_t *a) noexcept {
    std::memset(acc, 0, sizeof(Columns));
    for (std::size_t i = 0; i < kLimbs; i += 2) {
        const uint32_t a0 = a[i];
        const uint32_t a1 = a[i + 1];
        acc[2 * i] += static_cast<uint64_t>(a0) * a0;
        acc[2 * i + 1] += static_cast<uint64_t>(2 * a0) * a1;
        acc[2 * i + 2] += static_cast<uint64_t>(a1) * a1 + static_cast<uint64_t>(2 * a0) * a[i + 2];
        add_rows(acc + 2 * i + 3, a + i + 3, a + i + 2, 2 * a0, 2 * a1, kLimbs - 2 - i);
    }
}

// acc = a * b.
CS_BN_VECTOR_CLONES void multiply(uint64_t *acc, const uint32_t *a, const Operand &b) noexcept {
    std::memset(acc, 0, sizeof(Columns));
    for (std::size_t i = 0; i < kLimbs; i += 2) {
        add_rows(acc + i, b.limb, b.up, a[i], a[i + 1], kLimbs + 2);
    }
}

// -m^-1 mod 2^28 for odd m0, by Newton's iteration (each step doubles the correct low bits).
uint32_t negated_inverse(uint32_t m0) noexcept {
    uint32_t inverse = m0; // right to 3 bits
    for (int i = 0; i < 4; ++i) {
        inverse *= 2 - m0 * inverse;
    }
    return (0 - inverse) & kMask;
}

struct Scratch {
    Modulus mod;
    Operand plain; // the base
    Operand mont;  // the base times R mod m
    uint32_t x[kPadded];
    Columns acc;
    uint32_t digits[kMaxDigits];
    uint32_t modulus[kMontgomeryMaxDigits + 1];
};

} // namespace

bool montgomery_applies(const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m) noexcept {
    const int32_t k = m.num_digits;
    if (k < 1 || k > kMontgomeryMaxDigits || (m.n[0] & 1U) == 0 || (k == 1 && m.n[0] == 1)) {
        return false;
    }
    if (e.num_digits < 1 || (e.num_digits == 1 && e.n[0] < 2)) {
        return false;
    }
    return base.num_digits >= 0 && RsaLibBigNumCompare(&base, &m) < 0;
}

int32_t montgomery_exp(uint32_t *out, const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m,
                       const RsaLibModEngine &engine) noexcept {
    Scratch s;
    const auto k = static_cast<std::size_t>(m.num_digits);
    const auto base_digits = static_cast<std::size_t>(base.num_digits);

    digits_to_limbs(s.x, m.n, k);
    make_operand(s.mod.n, s.x);
    s.mod.inverse = negated_inverse(m.n[0]);
    digits_to_limbs(s.x, base.n, base_digits);
    make_operand(s.plain, s.x);

    // base R mod m: the base moved up by R's bits, then reduced by long division.
    std::memset(s.digits, 0, sizeof s.digits);
    uint32_t spill = 0;
    for (std::size_t i = 0; i < base_digits; ++i) {
        s.digits[kRDigits + i] = (base.n[i] << kRBits) | spill;
        spill = base.n[i] >> (32 - kRBits);
    }
    s.digits[kRDigits + base_digits] = spill;
    reduce_digits(s.digits, static_cast<std::size_t>(kMaxDigits), engine);
    digits_to_limbs(s.x, s.digits, k);
    make_operand(s.mont, s.x);

    const bool montgomery_form = montgomery_walk(
        e,
        [&] {
            square(s.acc, s.x);
            reduce(s.x, s.acc, s.mod);
        },
        [&](bool last) {
            multiply(s.acc, s.x, last ? s.plain : s.mont);
            reduce(s.x, s.acc, s.mod);
        });
    if (montgomery_form) {
        std::memset(s.acc, 0, sizeof s.acc);
        for (std::size_t i = 0; i < kLimbs; ++i) {
            s.acc[i] = s.x[i];
        }
        reduce(s.x, s.acc, s.mod);
    }

    // Below 2m: one subtraction at most, on k + 1 digits.
    limbs_to_digits(s.digits, s.x, k + 1);
    std::memcpy(s.modulus, m.n, k * sizeof(uint32_t));
    s.modulus[k] = 0;
    if (compare_n(s.digits, s.modulus, k + 1) >= 0) {
        sub_n(s.digits, s.modulus, k + 1);
    }
    std::memcpy(out, s.digits, k * sizeof(uint32_t));
    wipe(&s, sizeof s);
    return significant_digits(out, m.num_digits);
}

} // namespace cs::bn
