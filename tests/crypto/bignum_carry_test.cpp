// SPDX-License-Identifier: Apache-2.0
// Carries and borrows at their limits, on every limb path: the row operations on rows of
// all-ones and other edge limbs, and reduction and exponentiation against OpenSSL on operands
// built to reach the carries and borrows of the long division (all-ones limbs, top windows at
// or above the divisor, divisors just above a power of two).
#include "crypto/limb_arith.hpp"
#include "limb_path_fixture.hpp"
#include "oracle.hpp"

#include <openssl/bn.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using cstest::LimbPath;
using oracle::Bn;


using CarryTest = cstest::LimbPathTest;
INSTANTIATE_TEST_SUITE_P(Kernels, CarryTest, CSTEST_LIMB_PATHS, cstest::limb_path_name);

Bn bn_from_hex(const std::string &hex) {
    BIGNUM *b = nullptr;
    if (BN_hex2bn(&b, hex.c_str()) == 0) {
        throw std::runtime_error("bad hex in a test case");
    }
    return Bn(b);
}

using oracle::hex;
using oracle::power_of_two;

Bn sum(const BIGNUM *a, const BIGNUM *b) {
    Bn r(BN_new());
    BN_add(r.get(), a, b);
    return r;
}

// ---- The row operations ----

template <class L>
Bn limbs_bn(const std::vector<L> &limbs) {
    oracle::Bytes bytes;
    for (std::size_t i = limbs.size(); i-- > 0;) {
        for (int shift = static_cast<int>(cs::bn::kLimbBits<L>) - 8; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(limbs[i] >> shift));
        }
    }
    return oracle::bn_from_bytes(bytes);
}

// limb * 2^(bits * position)
template <class L>
Bn limb_at(L limb, std::size_t position) {
    Bn b(BN_new());
    BN_set_word(b.get(), 0);
    for (int byte = static_cast<int>(sizeof(L)) - 1; byte >= 0; --byte) {
        BN_lshift(b.get(), b.get(), 8);
        BN_add_word(b.get(), static_cast<uint8_t>(limb >> (8 * byte)));
    }
    BN_lshift(b.get(), b.get(), static_cast<int>(cs::bn::kLimbBits<L> * position));
    return b;
}

template <class L>
Bn times(const BIGNUM *a, L b) {
    Bn r(BN_new());
    BN_mul(r.get(), a, limb_at<L>(b, 0).get(), oracle::bn_ctx());
    return r;
}

template <class L>
std::string describe(const char *op, const std::vector<L> &r, const std::vector<L> &a, L b) {
    std::ostringstream out;
    out << op << " on " << r.size() << " limbs: r = " << hex(limbs_bn(r).get()) << ", a = " << hex(limbs_bn(a).get())
        << ", b = " << std::hex << uint64_t{b};
    return out.str();
}

// Rows of n limbs, each limb from its pattern: all ones with a borrow or carry entering every
// limb, zeros, alternating all-ones and zero limbs, lone top or low bits, and random limbs.
template <class L>
std::vector<std::vector<L>> row_patterns(std::size_t n) {
    const L max = static_cast<L>(~L{0});
    const L top = static_cast<L>(L{1} << (cs::bn::kLimbBits<L> - 1));
    std::vector<std::vector<L>> rows = {std::vector<L>(n, max), std::vector<L>(n, 0), std::vector<L>(n, top),
                                        std::vector<L>(n, 1), std::vector<L>(n, static_cast<L>(max - 1))};
    std::vector<L> alternating(n), low_one(n, 0), random(n);
    for (std::size_t i = 0; i < n; ++i) {
        alternating[i] = i % 2 == 0 ? max : 0;
        random[i] = static_cast<L>(oracle::rng()());
    }
    low_one[0] = 1;
    rows.push_back(alternating);
    rows.push_back(low_one);
    rows.push_back(random);
    return rows;
}

// Checks the squaring of every row pattern, and addmul_1, submul_1 (and on 32-bit limbs its form
// through the complement), add_n and sub_n against OpenSSL for every pair of row patterns and
// every multiplier: r + a*b = r' + carry * B^n, r - a*b = r' - borrow * B^n, and the same for
// the sum and difference.
template <class L>
void check_rows() {
    const L max = static_cast<L>(~L{0});
    const L top = static_cast<L>(L{1} << (cs::bn::kLimbBits<L> - 1));
    const L multipliers[] = {0, 1, 2, max, static_cast<L>(max - 1), top, static_cast<L>(top + 1),
                             static_cast<L>(oracle::rng()())};
    int failures = 0;
    // Lengths around the four-limb steps of the assembly rows.
    for (const std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17}) {
        const auto rows = row_patterns<L>(n);
        for (const auto &a : rows) {
            // The squaring's doubling and squares pass, after its cross-product rows.
            const Bn a_bn = limbs_bn(a);
            std::vector<L> square(2 * n);
            cs::bn::square_limbs(square.data(), a.data(), n);
            Bn expected(BN_new());
            BN_sqr(expected.get(), a_bn.get(), oracle::bn_ctx());
            if (BN_cmp(limbs_bn(square).get(), expected.get()) != 0) {
                ADD_FAILURE() << describe("square", a, a, L{0});
                ++failures;
            }
        }
        for (const auto &r : rows) {
            const Bn r_bn = limbs_bn(r);
            for (const auto &a : rows) {
                const Bn a_bn = limbs_bn(a);
                for (const L b : multipliers) {
                    const Bn product = times<L>(a_bn.get(), b);
                    std::vector<L> out = r;
                    const L carry = cs::bn::addmul_1(out.data(), a.data(), n, b);
                    if (BN_cmp(sum(r_bn.get(), product.get()).get(),
                               sum(limbs_bn(out).get(), limb_at<L>(carry, n).get()).get()) != 0) {
                        ADD_FAILURE() << describe("addmul", r, a, b);
                        ++failures;
                    }
                    out = r;
                    const L borrow = cs::bn::submul_1(out.data(), a.data(), n, b);
                    if (BN_cmp(sum(r_bn.get(), limb_at<L>(borrow, n).get()).get(),
                               sum(limbs_bn(out).get(), product.get()).get()) != 0) {
                        ADD_FAILURE() << describe("submul", r, a, b);
                        ++failures;
                    }
                    if constexpr (std::is_same_v<L, uint32_t>) {
                        // The same row through the complement of a.
                        std::vector<L> complement(n), by_complement = r;
                        for (std::size_t i = 0; i < n; ++i) complement[i] = ~a[i];
                        const L other = cs::bn::submul_complement_1(by_complement.data(), complement.data(), n, b);
                        if (other != borrow || by_complement != out) {
                            ADD_FAILURE() << describe("submul by complement", r, a, b);
                            ++failures;
                        }
                    }
                }
                std::vector<L> out = r;
                const L carry = cs::bn::add_n(out.data(), a.data(), n);
                if (carry > 1 || BN_cmp(sum(r_bn.get(), a_bn.get()).get(),
                                        sum(limbs_bn(out).get(), limb_at<L>(carry, n).get()).get()) != 0) {
                    ADD_FAILURE() << describe("add", r, a, L{0});
                    ++failures;
                }
                out = r;
                const L borrow = cs::bn::sub_n(out.data(), a.data(), n);
                if (borrow > 1 || BN_cmp(sum(r_bn.get(), limb_at<L>(borrow, n).get()).get(),
                                         sum(limbs_bn(out).get(), a_bn.get()).get()) != 0) {
                    ADD_FAILURE() << describe("sub", r, a, L{0});
                    ++failures;
                }
                ASSERT_LT(failures, 10) << "stopping after ten differences";
            }
        }
    }
}

TEST_P(CarryTest, RowOperationsAtTheLimits) {
#if CS_BN_HAVE_64BIT_LIMBS
    if (GetParam() != LimbPath::limbs32) {
        check_rows<uint64_t>();
        return;
    }
#endif
    check_rows<uint32_t>();
}

// ---- Reduction and exponentiation ----

// Checks a mod m against OpenSSL; gives false (after reporting) on a difference.
bool mod_matches(const BIGNUM *a, const BIGNUM *m, const std::string &what) {
    Bn expected(BN_new());
    BN_mod(expected.get(), a, m, oracle::bn_ctx());
    RsaLibBigNum *rm = oracle::to_record(m);
    RsaLibBigNum *r = RsaLibBigNumMod(oracle::to_record(a), rm);
    const bool same = oracle::equals(r, expected.get());
    EXPECT_TRUE(same) << what << ": " << hex(a) << " mod " << hex(m) << " is " << hex(expected.get()) << ", got "
                      << (r != nullptr ? hex(oracle::to_bn(r).get()) : std::string("null"));
    RsaLibBigNumFree(r);
    RsaLibBigNumFree(rm);
    return same;
}

// A divisor whose 64-bit-aligned limb is all ones, with a dividend whose top window lies above
// it and whose low digits are zero, so that the top-window subtraction carries a borrow into
// the all-ones limb.
TEST_P(CarryTest, ModBorrowIntoAllOnesLimb) {
    // 0xC0000000 * 2^160 mod (2^191 + 2^128 - 2^64 + 1), worked by hand.
    const Bn a = bn_from_hex("C0000000" + std::string(40, '0'));
    const Bn m = bn_from_hex("80000000" "00000000" "FFFFFFFF" "FFFFFFFF" "00000000" "00000001");
    const uint32_t digits[] = {0, 0, 0, 0, 0, 0xC0000000}; // least significant first
    const uint32_t expected[] = {0xffffffff, 0xffffffff, 0, 0, 0xffffffff, 0x3fffffff};
    RsaLibBigNum *rm = oracle::to_record(m.get());
    RsaLibBigNum *r = RsaLibBigNumMod(RsaLibBigNumInitialize(6, digits), rm);
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(6, r->num_digits);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], r->n[i]) << "digit " << i;
    }
    RsaLibBigNumFree(r);
    RsaLibBigNumFree(rm);
    mod_matches(a.get(), m.get(), "worked example");

    // The same shape at other sizes, limb positions, digit parities and normalisation shifts:
    // m = 2^top + (2^64 - 1) * 2^(32 j) + 1, a = 3 * 2^(top - 1) * 2^(32 t).
    for (const int digits_in_m : {3, 4, 5, 6, 7, 8, 17, 33, 64, 65, 100, 127, 128}) {
        for (const int shift : {0, 1, 31}) {
            const int top_bit = 32 * digits_in_m - 1 - shift;
            for (int j = 0; 32 * j + 64 < top_bit; j += (digits_in_m > 8 ? 7 : 1)) {
                Bn ones(BN_new());
                BN_set_bit(ones.get(), 64);
                BN_sub_word(ones.get(), 1);
                BN_lshift(ones.get(), ones.get(), 32 * j);
                Bn divisor = sum(power_of_two(top_bit).get(), ones.get());
                BN_add_word(divisor.get(), 1);
                for (const int t : {0, 1, 2}) {
                    Bn dividend = power_of_two(top_bit - 1 + 32 * t);
                    BN_mul_word(dividend.get(), 3);
                    if (BN_num_bits(dividend.get()) > 32 * 128) {
                        continue;
                    }
                    if (!mod_matches(dividend.get(), divisor.get(),
                                     std::to_string(digits_in_m) + "-digit divisor, shift " + std::to_string(shift) +
                                         ", ones at digit " + std::to_string(j) + ", window " + std::to_string(t))) {
                        return;
                    }
                }
            }
        }
    }
}

// Dividends shaped against their divisor: top windows equal to it, just above or below it,
// twice it, all-ones, and edge-digit values; divisors of edge digits, all ones, and just above
// a power of two.
TEST_P(CarryTest, ModStressedOperandsAgainstOpenssl) {
    const int divisor_digits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 33, 63, 64, 65, 100, 127, 128};
    for (int trial = 0; trial < 12; ++trial) {
        for (const int nm : divisor_digits) {
            Bn m;
            switch (trial % 4) {
            case 0:
            case 1:
                m = oracle::stress_bn(nm);
                break;
            case 2: { // 2^k + small
                const int k = 32 * nm - 1 - static_cast<int>(oracle::rng()() % 32);
                m = sum(power_of_two(k).get(), oracle::stress_bn(1 + static_cast<int>(oracle::rng()() % 2)).get());
                break;
            }
            default: // all ones
                m = power_of_two(32 * nm - static_cast<int>(oracle::rng()() % 32));
                BN_sub_word(m.get(), 1);
                break;
            }
            const int room = 128 - (BN_num_bits(m.get()) + 31) / 32; // whole digits above the divisor
            const int s = room > 0 ? static_cast<int>(oracle::rng()() % static_cast<unsigned>(room + 1)) : 0;
            const Bn low = oracle::stress_bn(nm);
            Bn a(BN_new());
            Bn m_up(BN_new()); // m * B^s
            BN_lshift(m_up.get(), m.get(), 32 * s);
            std::string shape;
            switch ((trial / 4 + nm) % 6) {
            case 0:
                shape = "m * B^s + low";
                BN_add(a.get(), m_up.get(), low.get());
                break;
            case 1:
                shape = "m * B^s - 1";
                BN_sub(a.get(), m_up.get(), BN_value_one());
                break;
            case 2:
                shape = "(m + 1) * B^s - 1";
                BN_add(a.get(), m_up.get(), power_of_two(32 * s).get());
                BN_sub_word(a.get(), 1);
                break;
            case 3:
                shape = "(2m - 1) * B^s, cut to 128 digits";
                BN_lshift1(a.get(), m_up.get());
                BN_sub(a.get(), a.get(), power_of_two(32 * s).get());
                break;
            case 4:
                shape = "all ones";
                a = power_of_two(32 * (nm + s));
                BN_sub_word(a.get(), 1);
                break;
            default:
                shape = "edge digits";
                a = oracle::stress_bn(nm + s);
                break;
            }
            BN_mask_bits(a.get(), 32 * 128); // a carry out of the top digit
            if (!mod_matches(a.get(), m.get(), shape)) {
                return;
            }
        }
    }
}

TEST_P(CarryTest, ExpStressedOperandsAgainstOpenssl) {
    for (int trial = 0; trial < 6; ++trial) {
        for (const int nm : {1, 2, 3, 5, 8, 17, 32, 63, 64}) {
            Bn m = trial % 2 == 0 ? oracle::stress_bn(nm) : power_of_two(32 * nm - 1 - static_cast<int>(trial));
            if (trial % 2 != 0) {
                BN_add_word(m.get(), 1 + static_cast<unsigned>(trial) * 0x10001);
            }
            Bn base = oracle::stress_bn(nm);
            BN_mod(base.get(), base.get(), m.get(), oracle::bn_ctx());
            if (trial == 5) {
                BN_sub(base.get(), m.get(), BN_value_one()); // -1
            }
            const Bn e = trial < 2 ? oracle::bn_from_word(trial == 0 ? 65537 : 3) : oracle::stress_bn(1 + trial % 2);
            RsaLibBigNum *rm = oracle::to_record(m.get());
            const bool same = oracle::exp_matches(base.get(), e.get(), m.get(), rm);
            RsaLibBigNumFree(rm);
            if (!same) {
                return;
            }
        }
    }
}

} // namespace
