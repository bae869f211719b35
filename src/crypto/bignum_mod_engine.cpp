// SPDX-License-Identifier: Apache-2.0
// Reduction modulo a fixed divisor: the mod engine keeps the divisor normalised (shifted left
// until its top digit has its high bit set), and each reduction is the remainder half of
// Knuth's Algorithm D (TAOCP vol. 2, 4.3.1).
#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

#include <bit>
#include <type_traits>

using namespace cs::bn;

namespace {

// The dividend, shifted, in limbs of type L.
template <class L>
inline constexpr std::size_t kMaxLimbs = limbs_for<L>(kMaxDigits) + 1;

// The quotient limb of a window whose top limbs are u2 u1 u0, from the divisor's top limbs
// v1 v0 (u2 u1 not above v1 v0): the three-by-two quotient, which is at most one above the
// window's true quotient limb.
template <class L>
L estimate_quotient(L u2, L u1, L u0, L v1, L v0, const Divisor3by2<L> &top) noexcept {
    if (u2 == v1 && u1 >= v0) [[unlikely]] {
        return static_cast<L>(~L{0});
    }
    return top.quotient(u2, u1, u0);
}

// digits[0..count) mod divisor: the remainder goes to digits[0..k), k the divisor's digit count,
// for count from k to 129. Works on limbs: when the divisor's digit count is not a whole number of
// limbs, the divisor is moved up by the missing digits (and the dividend with it) so that its top
// limb is normalised too.
template <class L>
void reduce(uint32_t *digits, std::size_t count, const RsaLibModEngine &engine) noexcept {
    constexpr unsigned bits = kLimbBits<L>;
    constexpr std::size_t per = kDigitsPerLimb<L>;
    const RsaLibBigNum &divisor = *engine.divisor;
    const auto k = static_cast<std::size_t>(divisor.num_digits);
    const std::size_t pad = (per - k % per) % per;
    const std::size_t kl = limbs_for<L>(k, pad);
    const unsigned shift = engine.shift + 32 * static_cast<unsigned>(pad);

    L v[kMaxLimbs<L>];
    L u[kMaxLimbs<L>];
    load_limbs(v, kl, divisor.n, k, pad);
    // 32-bit rows subtract through the divisor's complement.
    constexpr bool by_complement = std::is_same_v<L, uint32_t>;
    L complement[by_complement ? kMaxLimbs<L> : 1];
    if constexpr (by_complement) {
        for (std::size_t i = 0; i < kl; ++i) {
            complement[i] = ~v[i];
        }
    }
    const std::size_t loaded = limbs_for<L>(count, pad);
    load_limbs(u, loaded + 1, digits, count, pad);
    if (engine.shift != 0) {
        for (std::size_t i = loaded + 1; i-- > 1;) {
            u[i] = static_cast<L>(u[i] << engine.shift) | (u[i - 1] >> (bits - engine.shift));
        }
        u[0] = static_cast<L>(u[0] << engine.shift);
    }
    std::size_t ul = loaded + 1;
    while (ul > 0 && u[ul - 1] == 0) {
        --ul;
    }

    if (ul >= kl) {
        L *top = u + (ul - kl);
        if (compare_n(top, v, kl) >= 0) {
            sub_n(top, v, kl);
        }
        const L v1 = v[kl - 1];
        const L v0 = kl >= 2 ? v[kl - 2] : 0;
        const Divisor3by2<L> divisor_top(v1, v0);
        for (std::size_t t = ul - 1; t >= kl; --t) {
            const L q = estimate_quotient<L>(u[t], u[t - 1], t >= 2 ? u[t - 2] : 0, v1, v0, divisor_top);
            L *window = u + (t - kl);
            L borrow;
            if constexpr (by_complement) {
                borrow = submul_complement_1(window, complement, kl, q);
            } else {
                borrow = submul_1(window, v, kl, q);
            }
            if (u[t] < borrow) [[unlikely]] {
                const L carry = add_n(window, v, kl);
                const L below = u[t] - borrow;
                const L sum = below + carry;
                CS_BN_CHECK(sum < below, "carry != 0");
                u[t] = sum;
            } else {
                u[t] -= borrow;
            }
        }
    } else {
        std::memset(u + ul, 0, (kl - ul) * sizeof(L));
    }

    // The remainder is in the low kl limbs, still shifted.
    if (shift != 0) {
        CS_BN_CHECK((u[0] & ((L{1} << shift) - 1)) == 0, "carry == 0");
        for (std::size_t i = 0; i + 1 < kl; ++i) {
            u[i] = (u[i] >> shift) | static_cast<L>(u[i + 1] << (bits - shift));
        }
        u[kl - 1] >>= shift;
    }
    store_digits(digits, u, k);
    wipe(u, (loaded + 1) * sizeof(L));
    wipe(v, kl * sizeof(L));
    if constexpr (by_complement) {
        wipe(complement, kl * sizeof(L));
    }
}

} // namespace

namespace cs::bn {

void reduce_digits(uint32_t *digits, std::size_t count, const RsaLibModEngine &engine) noexcept {
    with_limbs([&](auto limb) { reduce<decltype(limb)>(digits, count, engine); });
}

} // namespace cs::bn

extern "C" {

// Fills the engine from m (normal form); the engine owns a pool record until destructed.
int RsaLibBigNumInitModEngine(RsaLibModEngine *engine, const RsaLibBigNum *m) {
    if (engine == nullptr) {
        return 0;
    }
    *engine = RsaLibModEngine{};
    if (m == nullptr || m->num_digits <= 0) {
        return 0;
    }
    RsaLibBigNum *btemp = RsaLibBigNumCopy(m);
    if (btemp == nullptr) {
        return 0;
    }
    const int32_t bdigit = btemp->num_digits;
    CS_BN_CHECK(btemp->n[bdigit - 1] != 0, "btemp->n[ bdigit-1 ] != 0");
    const auto shift = static_cast<uint32_t>(std::countl_zero(btemp->n[bdigit - 1]));
    if (shift != 0) {
        uint32_t carry = 0;
        for (int32_t i = 0; i < bdigit; ++i) {
            const uint32_t digit = btemp->n[i];
            btemp->n[i] = (digit << shift) | carry;
            carry = digit >> (32 - shift);
        }
        CS_BN_CHECK(carry == 0, "carry == 0");
    }
    const uint32_t msd_b = btemp->n[bdigit - 1];
    CS_BN_CHECK(msd_b & 0x80000000, "msd_b & 0x80000000");
    engine->divisor = btemp;
    engine->shift = shift;
    engine->msd_b = msd_b;
    engine->next_b = bdigit > 1 ? btemp->n[bdigit - 2] : 0;
    return 1;
}

void RsaLibBigNumDestructModEngine(RsaLibModEngine *engine) {
    if (engine == nullptr) {
        return;
    }
    release_record(engine->divisor);
    engine->divisor = nullptr;
}

// a mod the engine's modulus, in place (a is released on failure).
RsaLibBigNum *RsaLibBigNumModEngine(RsaLibBigNum *a, RsaLibModEngine *engine) {
    if (a == nullptr) {
        return nullptr;
    }
    if (engine == nullptr || engine->divisor == nullptr || engine->divisor->num_digits <= 0) {
        return fail_consuming(a);
    }
    if (a->num_digits < engine->divisor->num_digits) {
        return a;
    }
    if (a->num_digits >= kMaxDigits) {
        return fail_consuming(a); // no spare digit above the dividend
    }
    reduce_digits(a->n, static_cast<std::size_t>(a->num_digits), *engine);
    a->num_digits = engine->divisor->num_digits;
    normalize(a);
    return a;
}

// a mod m, in place, through a temporary engine.
RsaLibBigNum *RsaLibBigNumMod(RsaLibBigNum *a, const RsaLibBigNum *m) {
    if (a == nullptr) {
        return nullptr;
    }
    RsaLibModEngine engine;
    if (RsaLibBigNumInitModEngine(&engine, m) == 0) {
        return fail_consuming(a);
    }
    RsaLibBigNum *r = RsaLibBigNumModEngine(a, &engine);
    RsaLibBigNumDestructModEngine(&engine);
    return r;
}

} // extern "C"
