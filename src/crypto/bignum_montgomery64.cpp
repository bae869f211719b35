// SPDX-License-Identifier: Apache-2.0
// Montgomery exponentiation on 64-bit limbs, through the same row operations as multiplication
// and long division (so on the processor's mulx/ADX rows where it has them, else the portable
// ones).
//
// A modulus of k digits is n = ceil(k / 2) limbs and R = 2^(64 n). Every value is kept fully
// reduced (below m): a reduction of the product of two such values is below 2m, and one
// conditional subtraction brings it back. The walk is that of the 32-bit limbs: the base goes
// into Montgomery form by one long division of base * R, and the last multiplication of the walk
// takes the base in ordinary form, which brings the result out without a separate step.
#include "crypto/bignum_montgomery.hpp"

#if CS_BN_HAVE_64BIT_LIMBS

#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

#include <cstring>

namespace cs::bn {
namespace {

using L = uint64_t;
using W = wide_t<L>;

constexpr std::size_t kMaxLimbs = limbs_for<L>(kMontgomeryMaxDigits);

struct Scratch {
    L m[kMaxLimbs];
    L plain[kMaxLimbs]; // the base
    L mont[kMaxLimbs];  // the base times R mod m
    L x[kMaxLimbs];
    L t[2 * kMaxLimbs];
    uint32_t digits[kMaxDigits];
};

// -m^-1 mod 2^64 for odd m0, by Newton's iteration (each step doubles the correct low bits).
L negated_inverse(L m0) noexcept {
    L inverse = m0; // right to 3 bits
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m0 * inverse;
    }
    return 0 - inverse;
}

// x = t / R mod m, below m, for t[0..2n) below m * R; t is used up. Each row clears the lowest
// limb still standing; what the rows carry out of the top limb is kept in top.
void reduce(L *x, L *t, const L *m, std::size_t n, L inverse) noexcept {
    L top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const L q = t[i] * inverse;
        const L carry = addmul_1(t + i, m, n, q);
        const W sum = static_cast<W>(t[i + n]) + carry + top;
        t[i + n] = lo<L>(sum);
        top = hi<L>(sum);
    }
    // Below 2m: one subtraction at most, whose borrow cancels the top carry.
    L *r = t + n;
    if (top != 0 || compare_n(r, m, n) >= 0) {
        sub_n(r, m, n);
    }
    std::memcpy(x, r, n * sizeof(L));
}

} // namespace

int32_t montgomery_exp_64(uint32_t *out, const RsaLibBigNum &base, const RsaLibBigNum &e, const RsaLibBigNum &m,
                          const RsaLibModEngine &engine) noexcept {
    Scratch s;
    const auto k = static_cast<std::size_t>(m.num_digits);
    const auto base_digits = static_cast<std::size_t>(base.num_digits);
    const std::size_t n = limbs_for<L>(k);

    load_limbs(s.m, n, m.n, k, 0);
    const L inverse = negated_inverse(s.m[0]);
    load_limbs(s.plain, n, base.n, base_digits, 0);

    // base R mod m: the base moved up by R's digits, then reduced by long division.
    std::memset(s.digits, 0, sizeof s.digits);
    std::memcpy(s.digits + 2 * n, base.n, base_digits * sizeof(uint32_t));
    reduce_digits(s.digits, 2 * n + base_digits, engine);
    load_limbs(s.mont, n, s.digits, k, 0);
    std::memcpy(s.x, s.mont, n * sizeof(L));

    const bool montgomery_form = montgomery_walk(
        e,
        [&] {
            square_limbs(s.t, s.x, n);
            reduce(s.x, s.t, s.m, n, inverse);
        },
        [&](bool last) {
            multiply_limbs(s.t, s.x, n, last ? s.plain : s.mont, n);
            reduce(s.x, s.t, s.m, n, inverse);
        });
    if (montgomery_form) {
        std::memcpy(s.t, s.x, n * sizeof(L));
        std::memset(s.t + n, 0, n * sizeof(L));
        reduce(s.x, s.t, s.m, n, inverse);
    }

    store_digits(out, s.x, k);
    wipe(&s, sizeof s);
    return significant_digits(out, m.num_digits);
}

} // namespace cs::bn

#endif
