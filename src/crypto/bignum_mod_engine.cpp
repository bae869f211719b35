// Reduction modulo a fixed divisor: the mod engine keeps the divisor normalised (shifted left
// until its top digit has its high bit set), and each reduction is the remainder half of
// Knuth's Algorithm D (TAOCP vol. 2, 4.3.1).
#include "crypto/bignum_pool.hpp"
#include "crypto/limb_arith.hpp"

#include <bit>

using namespace cs::bn;

namespace {

constexpr std::size_t kMaxLimbs = (kMaxDigits + 1) / 2 + 1; // the dividend, shifted

// The quotient limb of a window whose top limbs are u2 u1 u0, from the divisor's top limbs
// v1 v0 (u2 u1 not above v1 v0): the three-by-two quotient, which is at most one above the
// window's true quotient limb.
limb estimate_quotient(limb u2, limb u1, limb u0, limb v1, limb v0, const Divisor3by2 &top) noexcept {
    if (u2 == v1 && u1 >= v0) [[unlikely]] {
        return ~limb{0};
    }
    return top.quotient(u2, u1, u0);
}

// a mod divisor in place, for a with at least as many digits as the divisor and at most 128.
// Works on limbs: with an odd digit count the divisor is moved up one more digit (and the
// dividend with it) so that its top limb is normalised too.
void reduce(RsaLibBigNum *a, const RsaLibModEngine &engine) noexcept {
    const RsaLibBigNum &divisor = *engine.divisor;
    const auto k = static_cast<std::size_t>(divisor.num_digits);
    const auto count = static_cast<std::size_t>(a->num_digits);
    const std::size_t odd = k % 2;
    const std::size_t kl = (k + odd) / 2;
    const unsigned shift = engine.shift + 32 * static_cast<unsigned>(odd);

    limb v[kMaxLimbs];
    limb u[kMaxLimbs];
    load_limbs(v, kl, divisor.n, k, odd);
    const std::size_t loaded = (count + odd + 1) / 2;
    load_limbs(u, loaded + 1, a->n, count, odd);
    if (engine.shift != 0) {
        for (std::size_t i = loaded + 1; i-- > 1;) {
            u[i] = (u[i] << engine.shift) | (u[i - 1] >> (64 - engine.shift));
        }
        u[0] <<= engine.shift;
    }
    std::size_t ul = loaded + 1;
    while (ul > 0 && u[ul - 1] == 0) {
        --ul;
    }

    if (ul >= kl) {
        limb *top = u + (ul - kl);
        if (compare_n(top, v, kl) >= 0) {
            sub_n(top, v, kl);
        }
        const limb v1 = v[kl - 1];
        const limb v0 = kl >= 2 ? v[kl - 2] : 0;
        const Divisor3by2 divisor_top(v1, v0);
        for (std::size_t t = ul - 1; t >= kl; --t) {
            const limb q = estimate_quotient(u[t], u[t - 1], t >= 2 ? u[t - 2] : 0, v1, v0, divisor_top);
            limb *window = u + (t - kl);
            const limb borrow = submul_1(window, v, kl, q);
            if (u[t] < borrow) [[unlikely]] {
                const limb carry = add_n(window, v, kl);
                const limb below = u[t] - borrow;
                const limb sum = below + carry;
                CS_BN_CHECK(sum < below, "carry != 0");
                u[t] = sum;
            } else {
                u[t] -= borrow;
            }
        }
    } else {
        std::memset(u + ul, 0, (kl - ul) * sizeof(limb));
    }

    // The remainder is in the low kl limbs, still shifted.
    if (shift != 0) {
        CS_BN_CHECK((u[0] & ((limb{1} << shift) - 1)) == 0, "carry == 0");
        for (std::size_t i = 0; i + 1 < kl; ++i) {
            u[i] = (u[i] >> shift) | (u[i + 1] << (64 - shift));
        }
        u[kl - 1] >>= shift;
    }
    store_digits(a->n, u, k);
    a->num_digits = static_cast<int32_t>(k);
    normalize(a);
    wipe(u, (loaded + 1) * sizeof(limb));
    wipe(v, kl * sizeof(limb));
}

} // namespace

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
    reduce(a, *engine);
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
