// SPDX-License-Identifier: Apache-2.0
// Montgomery exponentiation on 64-bit limbs. The portable code works column by column (product
// scanning): each limb of a product or a reduction is one column's sum of limb products, held in
// three limbs, so a product costs one multiplication and three additions and no limb is stored
// and loaded again per product. On processors with mulx and ADX the row operations of
// multiplication and long division are faster still, and the walk runs on them row by row.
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
    L q[kMaxLimbs]; // the quotient limbs of a reduction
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

// A column sum of limb products: up to 2^64 products of two limbs fit in its three limbs.
struct Column {
    W low;  // the low two limbs
    L high; // the third

    void add(W p) noexcept {
        low += p;
        high += low < p ? 1 : 0;
    }
    void add_product(L a, L b) noexcept { add(static_cast<W>(a) * b); }
    // Gives the lowest limb and moves the rest down by one limb.
    L shift_out() noexcept {
        const L out = lo<L>(low);
        low = (low >> kLimbBits<L>) | (static_cast<W>(high) << kLimbBits<L>);
        high = 0;
        return out;
    }
};

// c += u[i] * v[-i] for i below count (v at the highest limb it takes): one column's products,
// two at a time, which halves the loop's own work per product.
inline void add_column(Column &c, const L *u, const L *v, std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        c.add_product(u[i], *(v - i));
        c.add_product(u[i + 1], *(v - i - 1));
    }
    if (i < count) {
        c.add_product(u[i], *(v - i));
    }
}

// t[0..2n) = a * b, column by column (each limb of t is one column's sum, with the carries of
// the columns below): the products of a column go into three limbs with no carry to resolve
// until the column is done, and no limb of t is written twice.
void multiply_columns(L *t, const L *a, const L *b, std::size_t n) noexcept {
    Column c{};
    for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
        const std::size_t first = k + 1 > n ? k + 1 - n : 0;
        const std::size_t last = k < n ? k : n - 1;
        add_column(c, a + first, b + (k - first), last + 1 - first);
        t[k] = c.shift_out();
    }
    t[2 * n - 1] = c.shift_out();
}

// t[0..2n) = a^2, column by column: each cross product of a column once, the column's sum of
// them doubled, then the square of its middle limb.
void square_columns(L *t, const L *a, std::size_t n) noexcept {
    Column c{};
    for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
        const std::size_t first = k + 1 > n ? k + 1 - n : 0;
        Column cross{};
        add_column(cross, a + first, a + (k - first), (k + 1) / 2 - first);
        cross.high = (cross.high << 1) | hi<L>(cross.low) >> (kLimbBits<L> - 1);
        cross.low <<= 1;
        if (k % 2 == 0) {
            cross.add_product(a[k / 2], a[k / 2]);
        }
        c.add(cross.low);
        c.high += cross.high;
        t[k] = c.shift_out();
    }
    t[2 * n - 1] = c.shift_out();
}

// x = t / R mod m, below m, for t[0..2n) below m * R, column by column: the low n columns each
// get the quotient limb q[i] that clears them, the high n columns are the result. q has n limbs.
void reduce(L *x, const L *t, const L *m, std::size_t n, L inverse, L *q) noexcept {
    Column c{};
    for (std::size_t i = 0; i < n; ++i) {
        c.add(t[i]);
        add_column(c, q, m + i, i);
        q[i] = lo<L>(c.low) * inverse;
        c.add_product(q[i], m[0]);
        c.shift_out(); // zero
    }
    for (std::size_t i = n; i < 2 * n; ++i) {
        c.add(t[i]);
        add_column(c, q + (i - n + 1), m + (n - 1), 2 * n - 1 - i);
        x[i - n] = c.shift_out();
    }
    // Below 2m: one subtraction at most, whose borrow cancels the top carry.
    if (lo<L>(c.low) != 0 || compare_n(x, m, n) >= 0) {
        sub_n(x, m, n);
    }
}

#if CS_BN_HAVE_ADX_KERNELS
// The same reduction row by row, for the mulx/ADX rows (which keep the product and the
// accumulation carries in two flag chains, and so beat the columns): each row clears the lowest
// limb still standing, and what the rows carry out of the top limb is kept in top. t is used up.
void reduce_rows(L *x, L *t, const L *m, std::size_t n, L inverse) noexcept {
    L top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const L carry = addmul_1(t + i, m, n, t[i] * inverse);
        const W sum = static_cast<W>(t[i + n]) + carry + top;
        t[i + n] = lo<L>(sum);
        top = hi<L>(sum);
    }
    std::memcpy(x, t + n, n * sizeof(L));
    if (top != 0 || compare_n(x, m, n) >= 0) {
        sub_n(x, m, n);
    }
}
#endif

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
#if CS_BN_HAVE_ADX_KERNELS
            if (detail::g_use_adx) {
                square_limbs(s.t, s.x, n);
                reduce_rows(s.x, s.t, s.m, n, inverse);
                return;
            }
#endif
            square_columns(s.t, s.x, n);
            reduce(s.x, s.t, s.m, n, inverse, s.q);
        },
        [&](bool last) {
            const L *factor = last ? s.plain : s.mont;
#if CS_BN_HAVE_ADX_KERNELS
            if (detail::g_use_adx) {
                multiply_limbs(s.t, s.x, n, factor, n);
                reduce_rows(s.x, s.t, s.m, n, inverse);
                return;
            }
#endif
            multiply_columns(s.t, s.x, factor, n);
            reduce(s.x, s.t, s.m, n, inverse, s.q);
        });
    if (montgomery_form) {
        std::memcpy(s.t, s.x, n * sizeof(L));
        std::memset(s.t + n, 0, n * sizeof(L));
        reduce(s.x, s.t, s.m, n, inverse, s.q);
    }

    store_digits(out, s.x, k);
    wipe(&s, sizeof s);
    return significant_digits(out, m.num_digits);
}

} // namespace cs::bn

#endif
