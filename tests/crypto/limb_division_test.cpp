// SPDX-License-Identifier: Apache-2.0
// The quotient step of the long division: three limbs by two, with a precomputed reciprocal.
#include "crypto/limb_arith.hpp"
#include "oracle.hpp"

#include <gtest/gtest.h>

namespace {

// True when q = floor(u / d): q*d <= u < (q+1)*d, in three-limb arithmetic.
template <class limb>
bool is_floor_quotient(limb u2, limb u1, limb u0, limb d1, limb d0, limb q) {
    using dlimb = cs::bn::wide_t<limb>;
    constexpr unsigned bits = cs::bn::kLimbBits<limb>;
    // q * (d1 d0) as three limbs.
    const dlimb low = static_cast<dlimb>(q) * d0;
    const dlimb mid = static_cast<dlimb>(q) * d1 + static_cast<limb>(low >> bits);
    const limb p0 = static_cast<limb>(low);
    const limb p1 = static_cast<limb>(mid);
    const limb p2 = static_cast<limb>(mid >> bits);
    // remainder = u - q*d must lie in [0, d).
    const dlimb r0 = static_cast<dlimb>(u0) - p0;
    const limb borrow0 = static_cast<limb>(r0 >> bits) != 0 ? 1 : 0;
    const dlimb r1 = static_cast<dlimb>(u1) - p1 - borrow0;
    const limb borrow1 = static_cast<limb>(r1 >> bits) != 0 ? 1 : 0;
    const dlimb r2 = static_cast<dlimb>(u2) - p2 - borrow1;
    if (static_cast<limb>(r2 >> bits) != 0) {
        return false; // negative: q too large
    }
    const limb rem2 = static_cast<limb>(r2);
    const limb rem1 = static_cast<limb>(r1);
    const limb rem0 = static_cast<limb>(r0);
    return rem2 == 0 && (rem1 < d1 || (rem1 == d1 && rem0 < d0));
}

// Every limb width the build has.
template <class L>
class LimbDivision : public ::testing::Test {};
#if CS_BN_HAVE_64BIT_LIMBS
using LimbTypes = ::testing::Types<uint32_t, uint64_t>;
#else
using LimbTypes = ::testing::Types<uint32_t>;
#endif
TYPED_TEST_SUITE(LimbDivision, LimbTypes);

TYPED_TEST(LimbDivision, ThreeByTwoQuotientIsExact) {
    using limb = TypeParam;
    const auto random = [] { return static_cast<limb>(oracle::rng()()); };
    const limb top = limb{1} << (cs::bn::kLimbBits<limb> - 1);
    const limb max = static_cast<limb>(~limb{0});
    struct Divisor {
        limb d1, d0;
    };
    std::vector<Divisor> divisors = {{top, 0}, {top, 1}, {top, max}, {max, max}, {max, 0}, {top + 1, max}};
    for (int i = 0; i < 200; ++i) divisors.push_back({random() | top, random()});
    for (const Divisor &d : divisors) {
        const cs::bn::Divisor3by2<limb> divisor(d.d1, d.d0);
        struct Dividend {
            limb u2, u1, u0;
        };
        // Dividends at the edges of the allowed range (u2 u1 below d1 d0) and random ones.
        std::vector<Dividend> dividends = {
            {0, 0, 0}, {0, 0, max}, {0, max, max}, {d.d1 - 1, max, max}, {d.d1 - 1, 0, 0}, {d.d1 - 1, d.d0, max},
        };
        if (d.d0 != 0) {
            dividends.push_back({d.d1, d.d0 - 1, max});
            dividends.push_back({d.d1, d.d0 - 1, 0});
        }
        for (int i = 0; i < 20; ++i) {
            dividends.push_back({random() % d.d1, random(), random()});
        }
        for (const Dividend &u : dividends) {
            const limb q = divisor.quotient(u.u2, u.u1, u.u0);
            ASSERT_TRUE(is_floor_quotient(u.u2, u.u1, u.u0, d.d1, d.d0, q))
                << std::hex << "u = " << u.u2 << " " << u.u1 << " " << u.u0 << ", d = " << d.d1 << " " << d.d0
                << ", q = " << q;
        }
    }
}

} // namespace
