// SPDX-License-Identifier: Apache-2.0
// Big-number arithmetic against OpenSSL's BIGNUM on random operands at the digit-count
// boundaries, and the ownership rules of consuming operations.
#include "limb_path_fixture.hpp"
#include "oracle.hpp"

#include <openssl/bn.h>

#include <memory>
#include <string>

namespace {

using cstest::LimbPath;
using cstest::PoolTest;
using oracle::Bn;

constexpr int kCounts[] = {0, 1, 2, 63, 64, 65, 127, 128, 129};
constexpr int kTrials = 3;


using KernelTest = cstest::LimbPathTest;
INSTANTIATE_TEST_SUITE_P(Kernels, KernelTest, CSTEST_LIMB_PATHS, cstest::limb_path_name);

std::string label(const char *op, int na, int nb) {
    return std::string(op) + " " + std::to_string(na) + " x " + std::to_string(nb) + " digits";
}

// For one first digit count and every second one, kTrials random operand pairs: `check` runs
// under a trace naming the operation and the counts, and must leave no record in use.
template <class Check> void for_operand_pairs(const char *op, int na, Check check) {
    for (int nb : kCounts) {
        for (int trial = 0; trial < kTrials; ++trial) {
            SCOPED_TRACE(label(op, na, nb));
            Bn a = oracle::random_bn(na);
            Bn b = oracle::random_bn(nb);
            check(nb, a.get(), b.get());
            EXPECT_EQ(0, RsaLibCountBigNumInUse);
        }
    }
}

// A kernel's result against OpenSSL's: null where the kernel refuses (the result would not fit,
// or the operation has none), else the value `reference` computes into its argument.
template <class Reference> void expect_like_openssl(const RsaLibBigNum *got, bool refused, Reference reference) {
    if (refused) {
        EXPECT_EQ(nullptr, got);
        return;
    }
    Bn expected(BN_new());
    ASSERT_TRUE(reference(expected.get()));
    EXPECT_TRUE(oracle::equals(got, expected.get()));
}

TEST_F(PoolTest, AddSubtractCompareAgainstOpenssl) {
    for (int na : kCounts) {
        for_operand_pairs("add/sub/compare", na, [na](int nb, BIGNUM *a, BIGNUM *b) {
            RsaLibBigNum *rb = oracle::to_record(b);

            RsaLibBigNum *sum = RsaLibBigNumAdd(oracle::to_record(a), rb);
            expect_like_openssl(sum, std::max(na, nb) > 128, [&](BIGNUM *r) { return BN_add(r, a, b); });
            RsaLibBigNumFree(sum);

            RsaLibBigNum *ra = oracle::to_record(a);
            const int cmp = RsaLibBigNumCompare(ra, rb);
            const int sign = BN_cmp(a, b);
            EXPECT_EQ(sign, (cmp > 0) - (cmp < 0));
            if (na != nb) {
                EXPECT_EQ(na - nb, cmp);
            }
            EXPECT_EQ(sign == 0 ? 1 : 0, RsaLibBigNumEqual(ra, rb));

            RsaLibBigNum *difference = RsaLibBigNumSub(ra, rb);
            expect_like_openssl(difference, sign < 0, [&](BIGNUM *r) { return BN_sub(r, a, b); });
            if (sign >= 0) {
                EXPECT_EQ(ra, difference) << "subtraction works in place";
            }
            RsaLibBigNumFree(difference);
            RsaLibBigNumFree(rb);
        });
    }
}

TEST_P(KernelTest, MultiplyAndSquareAgainstOpenssl) {
    for (int na : kCounts) {
        for_operand_pairs("multiply", na, [na](int nb, BIGNUM *a, BIGNUM *b) {
            RsaLibBigNum *rb = oracle::to_record(b);
            RsaLibBigNum *product = RsaLibBigNumMultiply(oracle::to_record(a), rb);
            expect_like_openssl(product, na + nb + 1 > 129, [&](BIGNUM *r) { return BN_mul(r, a, b, oracle::bn_ctx()); });
            RsaLibBigNumFree(product);
            RsaLibBigNumFree(rb);
        });
        SCOPED_TRACE(label("square", na, na));
        Bn a = oracle::random_bn(na);
        RsaLibBigNum *ra = oracle::to_record(a.get());
        RsaLibBigNum *square = RsaLibBigNumMultiply(ra, ra);
        expect_like_openssl(square, 2 * na + 1 > 129, [&](BIGNUM *r) { return BN_sqr(r, a.get(), oracle::bn_ctx()); });
        RsaLibBigNumFree(square);
        EXPECT_EQ(0, RsaLibCountBigNumInUse);
    }
}

// Operands whose digits are all ones stress every carry of multiplication and squaring.
TEST_P(KernelTest, MultiplyCarriesThroughAllOnes) {
    for (int count : {1, 2, 31, 64}) {
        SCOPED_TRACE(count);
        Bn a(BN_new());
        BN_set_bit(a.get(), 32 * count);
        BN_sub_word(a.get(), 1);
        RsaLibBigNum *ra = oracle::to_record(a.get());
        RsaLibBigNum *rb = oracle::to_record(a.get());
        Bn expected(BN_new());
        BN_sqr(expected.get(), a.get(), oracle::bn_ctx());
        RsaLibBigNum *general = RsaLibBigNumMultiply(ra, rb);
        RsaLibBigNum *square = RsaLibBigNumMultiply(rb, rb);
        EXPECT_TRUE(oracle::equals(general, expected.get()));
        EXPECT_TRUE(oracle::equals(square, expected.get()));
        RsaLibBigNumFree(general);
        RsaLibBigNumFree(square);
    }
}

TEST_P(KernelTest, ModAgainstOpenssl) {
    for (int na : kCounts) {
        // Alike in form to the multiply check, kept apart: a reduction works in place, so it is
        // also checked to hand back its first operand.
        for_operand_pairs("mod", na, [na](int nm, BIGNUM *a, BIGNUM *m) {
            RsaLibBigNum *rm = oracle::to_record(m);
            RsaLibBigNum *ra = oracle::to_record(a);
            RsaLibBigNum *r = RsaLibBigNumMod(ra, rm);
            const bool refused = nm == 0 || (na == 129 && nm <= na);
            expect_like_openssl(r, refused, [&](BIGNUM *expected) { return BN_mod(expected, a, m, oracle::bn_ctx()); });
            if (!refused) {
                EXPECT_EQ(ra, r) << "reduction works in place";
            }
            RsaLibBigNumFree(r);
            RsaLibBigNumFree(rm);
        });
    }
}

// Dividends and divisors shaped to reach the rare paths of the long division: quotient
// estimates that start at the largest digit, need refining, or overshoot and add back.
TEST_P(KernelTest, ModRareQuotientPaths) {
    struct Case {
        const char *name;
        std::string a_hex;
        std::string m_hex;
    };
    const Case cases[] = {
        {"top limbs equal the divisor's", "800000000000000000000000000000030000000000000007",
         "80000000000000000000000000000005"},
        // The top limbs divide exactly, the divisor's low limbs make the estimate one too large.
        {"add back", "4" + std::string(63, '0'), "8" + std::string(46, '0') + "1"},
        {"add back, odd digit count", "4" + std::string(55, '0'), "8" + std::string(38, '0') + "1"},
        {"add back, 2048-bit divisor", "4" + std::string(527, '0'), "8" + std::string(510, '0') + "1"},
        {"value equal to the modulus", "C0FFEE0123456789ABCDEF", "C0FFEE0123456789ABCDEF"},
        {"modulus one digit", "123456789ABCDEF0123456789ABCDEF", "3"},
        {"modulus three digits, unnormalised", "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "1FFFFFFFF00000001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BIGNUM *a = nullptr;
        BIGNUM *m = nullptr;
        ASSERT_TRUE(BN_hex2bn(&a, c.a_hex.c_str()));
        ASSERT_TRUE(BN_hex2bn(&m, c.m_hex.c_str()));
        Bn owned_a(a), owned_m(m);
        Bn expected(BN_new());
        BN_mod(expected.get(), a, m, oracle::bn_ctx());
        RsaLibBigNum *rm = oracle::to_record(m);
        RsaLibBigNum *r = RsaLibBigNumMod(oracle::to_record(a), rm);
        EXPECT_TRUE(oracle::equals(r, expected.get()));
        RsaLibBigNumFree(r);
        RsaLibBigNumFree(rm);
    }
    // Many random divisors with all-ones dividends keep the estimate at its upper limit.
    for (int trial = 0; trial < 200; ++trial) {
        const int nm = 1 + static_cast<int>(oracle::rng()() % 64);
        Bn m = oracle::random_bn(nm);
        Bn a(BN_new());
        BN_set_bit(a.get(), 32 * (nm + 1 + static_cast<int>(oracle::rng()() % 60)));
        BN_sub_word(a.get(), 1);
        Bn expected(BN_new());
        BN_mod(expected.get(), a.get(), m.get(), oracle::bn_ctx());
        RsaLibBigNum *rm = oracle::to_record(m.get());
        RsaLibBigNum *r = RsaLibBigNumMod(oracle::to_record(a.get()), rm);
        EXPECT_TRUE(oracle::equals(r, expected.get())) << "divisor of " << nm << " digits";
        RsaLibBigNumFree(r);
        RsaLibBigNumFree(rm);
    }
}

TEST_F(PoolTest, ModEngineFieldsAndLimits) {
    const uint32_t digits[] = {0x89abcdef, 0x01234567, 0x00000fff};
    RsaLibBigNum *m = RsaLibBigNumInitialize(3, digits);
    RsaLibModEngine engine{};
    ASSERT_EQ(1, RsaLibBigNumInitModEngine(&engine, m));
    EXPECT_EQ(20u, engine.shift);
    EXPECT_EQ(0xfff01234u, engine.msd_b);
    EXPECT_EQ(0x56789abcu, engine.next_b);
    ASSERT_NE(nullptr, engine.divisor);
    EXPECT_EQ(3, engine.divisor->num_digits);
    EXPECT_EQ(0xdef00000u, engine.divisor->n[0]);

    // Fewer digits than the modulus: unchanged, even when the value is not reduced.
    const uint32_t small_digits[] = {0xffffffff, 0xffffffff};
    RsaLibBigNum *small = RsaLibBigNumInitialize(2, small_digits);
    EXPECT_EQ(small, RsaLibBigNumModEngine(small, &engine));
    EXPECT_EQ(2, small->num_digits);
    EXPECT_EQ(0xffffffffu, small->n[1]);
    RsaLibBigNumFree(small);

    RsaLibBigNum *same = RsaLibBigNumModEngine(RsaLibBigNumCopy(m), &engine);
    ASSERT_NE(nullptr, same);
    EXPECT_EQ(0, same->num_digits);
    RsaLibBigNumFree(same);

    uint32_t full[129];
    for (uint32_t &d : full) d = 0x5a5a5a5a;
    EXPECT_EQ(nullptr, RsaLibBigNumModEngine(RsaLibBigNumInitialize(129, full), &engine))
        << "no spare digit above a 129-digit dividend";
    EXPECT_EQ(nullptr, RsaLibBigNumModEngine(RsaLibBigNumSet(1), nullptr));
    EXPECT_EQ(2, RsaLibCountBigNumInUse) << "failed reductions release their operand";

    RsaLibBigNumDestructModEngine(&engine);
    EXPECT_EQ(nullptr, engine.divisor);
    RsaLibBigNumDestructModEngine(nullptr);

    RsaLibBigNum *zero = RsaLibBigNumSet(0);
    EXPECT_EQ(0, RsaLibBigNumInitModEngine(&engine, zero));
    EXPECT_EQ(nullptr, engine.divisor);
    EXPECT_EQ(0, RsaLibBigNumInitModEngine(&engine, nullptr));
    EXPECT_EQ(nullptr, RsaLibBigNumMod(RsaLibBigNumSet(5), zero)) << "no engine for a zero modulus";
    RsaLibBigNumFree(zero);
    RsaLibBigNumFree(m);
}

TEST_P(KernelTest, ExpAgainstOpenssl) {
    struct Case {
        int modulus_bits;
        int exponent_digits; // 0: the exponent value below
        uint32_t exponent;
        bool fits;
    };
    const Case cases[] = {
        {2048, 0, 3, true}, {2048, 0, 65537, true}, {2047, 0, 65537, true}, {2016, 0, 65537, true},
        {32, 0, 65537, true}, {33, 0, 3, true},     {2048, 0, 2, true},     {150, 3, 0, true},
        {2048, 2, 0, true},
        // Once a reduced value has 65 digits its square no longer fits in 129.
        {2056, 0, 65537, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.modulus_bits) + "-bit modulus");
        Bn m = oracle::random_bits(c.modulus_bits);
        Bn e = c.exponent_digits != 0 ? oracle::random_bn(c.exponent_digits) : oracle::bn_from_word(c.exponent);
        Bn base(BN_new());
        BN_rand_range(base.get(), m.get());
        RsaLibBigNum *rm = oracle::to_record(m.get());
        RsaLibBigNum *re = oracle::to_record(e.get());
        RsaLibBigNum *r = RsaLibBigNumExp(oracle::to_record(base.get()), re, rm);
        expect_like_openssl(r, !c.fits, [&](BIGNUM *expected) {
            return BN_mod_exp(expected, base.get(), e.get(), m.get(), oracle::bn_ctx());
        });
        RsaLibBigNumFree(r);
        RsaLibBigNumFree(re);
        RsaLibBigNumFree(rm);
        EXPECT_EQ(0, RsaLibCountBigNumInUse) << "the base is consumed";
    }
}

TEST_F(PoolTest, ExpEdgeExponents) {
    Bn m = oracle::random_bn(8);
    Bn base = oracle::random_bn(12); // above the modulus
    RsaLibBigNum *rm = oracle::to_record(m.get());
    RsaLibBigNum *one = RsaLibBigNumSet(1);
    RsaLibBigNum *zero = RsaLibBigNumSet(0);

    RsaLibBigNum *r = RsaLibBigNumExp(oracle::to_record(base.get()), one, rm);
    EXPECT_TRUE(oracle::equals(r, base.get())) << "e = 1 gives the base unreduced";
    RsaLibBigNumFree(r);

    const int32_t before = RsaLibCountBigNumInUse;
    EXPECT_EQ(nullptr, RsaLibBigNumExp(oracle::to_record(base.get()), zero, rm));
    EXPECT_EQ(before, RsaLibCountBigNumInUse) << "e = 0 releases everything it took";

    RsaLibBigNum *kept = oracle::to_record(base.get());
    EXPECT_EQ(nullptr, RsaLibBigNumExp(kept, nullptr, rm));
    EXPECT_EQ(before + 1, RsaLibCountBigNumInUse) << "a null exponent releases nothing";
    EXPECT_EQ(nullptr, RsaLibBigNumExp(kept, one, nullptr));
    EXPECT_EQ(before, RsaLibCountBigNumInUse) << "a null modulus consumes the base";
    EXPECT_EQ(nullptr, RsaLibBigNumExp(nullptr, one, rm));

    RsaLibBigNumFree(zero);
    RsaLibBigNumFree(one);
    RsaLibBigNumFree(rm);
}

// A full pool in the middle of an exponentiation makes the whole chain null, and releases all.
TEST_F(PoolTest, ExpWithTooFewRecordsGivesNull) {
    Bn m = oracle::random_bn(64);
    Bn base(BN_new());
    BN_rand_range(base.get(), m.get());
    RsaLibBigNum *rm = oracle::to_record(m.get());
    RsaLibBigNum *re = RsaLibBigNumSet(65537);
    RsaLibBigNum *blockers[3] = {RsaLibBigNumAlloc(0), RsaLibBigNumAlloc(0), RsaLibBigNumAlloc(0)};
    // Six in use with the base: the engine takes the seventh and the running copy finds none.
    EXPECT_EQ(nullptr, RsaLibBigNumExp(oracle::to_record(base.get()), re, rm));
    EXPECT_EQ(5, RsaLibCountBigNumInUse);
    RsaLibBigNumFree(blockers[2]);
    // Now the copy fits but the first product does not.
    EXPECT_EQ(nullptr, RsaLibBigNumExp(oracle::to_record(base.get()), re, rm));
    EXPECT_EQ(4, RsaLibCountBigNumInUse);
    RsaLibBigNumFree(blockers[1]);
    RsaLibBigNum *r = RsaLibBigNumExp(oracle::to_record(base.get()), re, rm);
    EXPECT_NE(nullptr, r);
    EXPECT_EQ(7, MaxBigNumInUse);
    RsaLibBigNumFree(blockers[0]);
    RsaLibBigNumFree(r);
    RsaLibBigNumFree(re);
    RsaLibBigNumFree(rm);
}

} // namespace
