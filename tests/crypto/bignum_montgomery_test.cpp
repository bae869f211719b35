// SPDX-License-Identifier: Apache-2.0
// Exponentiation in Montgomery form against OpenSSL on operands that stress its carries, and
// against square-and-multiply with long division for everything the caller can see afterwards:
// the result, the record it is in, the records in use and wiped, and both counters. Runs on
// every limb path.
#include "limb_path_fixture.hpp"
#include "oracle.hpp"

#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using cstest::LimbPath;
using oracle::Bn;
using oracle::hex;
using oracle::power_of_two;


using MontgomeryTest = cstest::LimbPathTest;
INSTANTIATE_TEST_SUITE_P(Kernels, MontgomeryTest, CSTEST_LIMB_PATHS, cstest::limb_path_name);


Bn plus(Bn b, long delta) {
    if (delta >= 0) {
        BN_add_word(b.get(), static_cast<BN_ULONG>(delta));
    } else {
        BN_sub_word(b.get(), static_cast<BN_ULONG>(-delta));
    }
    return b;
}


// Odd moduli whose limbs sit at the carry limits: all ones (also on 28-bit boundaries), just
// above and below powers of two, alternating halves, random ones, and powers of 3.
std::vector<std::pair<std::string, Bn>> moduli() {
    std::vector<std::pair<std::string, Bn>> out;
    for (const int bits : {2048, 2047, 2044, 2016, 1024, 65, 64, 56, 33, 29, 28, 5}) {
        out.emplace_back("2^" + std::to_string(bits) + " - 1", plus(power_of_two(bits), -1));
    }
    for (const int bits : {2047, 2040, 1023, 64, 32, 27}) {
        out.emplace_back("2^" + std::to_string(bits) + " + 1", plus(power_of_two(bits), 1));
        out.emplace_back("2^" + std::to_string(bits) + " + 3", plus(power_of_two(bits), 3));
    }
    Bn halves = plus(power_of_two(2048), -1);
    BN_sub(halves.get(), halves.get(), power_of_two(1024).get()); // ones, a zero, ones
    out.emplace_back("2^2048 - 2^1024 - 1", std::move(halves));
    Bn stressed = oracle::stress_bn(64);
    BN_set_bit(stressed.get(), 0);
    out.emplace_back("edge digits", std::move(stressed));
    Bn random = oracle::random_bits(2048);
    BN_set_bit(random.get(), 0);
    out.emplace_back("random", std::move(random));
    // Powers of 3, which powers of the base 3 reach: a Montgomery result of m itself must be 0.
    for (const int k : {2, 40, 1290}) {
        Bn power(BN_new());
        BN_exp(power.get(), oracle::bn_from_word(3).get(), oracle::bn_from_word(static_cast<uint64_t>(k)).get(),
               oracle::bn_ctx());
        out.emplace_back("3^" + std::to_string(k), std::move(power));
    }
    return out;
}

// Bases at both ends of the range and with all-ones limbs, below the modulus.
std::vector<std::pair<std::string, Bn>> bases(const BIGNUM *m) {
    std::vector<std::pair<std::string, Bn>> out;
    out.emplace_back("0", oracle::bn_from_word(0));
    out.emplace_back("1", oracle::bn_from_word(1));
    out.emplace_back("2", oracle::bn_from_word(2));
    out.emplace_back("3", oracle::bn_from_word(3));
    Bn top(BN_dup(m));
    out.emplace_back("m - 1", plus(std::move(top), -1));
    Bn below(BN_dup(m));
    out.emplace_back("m - 2", plus(std::move(below), -2));
    Bn ones = plus(power_of_two(BN_num_bits(m) - 1), -1);
    out.emplace_back("2^(bits - 1) - 1", std::move(ones));
    Bn random(BN_new());
    BN_rand_range(random.get(), m);
    out.emplace_back("random", std::move(random));
    return out;
}

std::vector<std::pair<std::string, Bn>> exponents() {
    std::vector<std::pair<std::string, Bn>> out;
    for (const uint64_t e : {uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{65537}, uint64_t{0xffffffff},
                             uint64_t{1} << 32, (uint64_t{1} << 32) + 1, ~uint64_t{0}}) {
        out.emplace_back(std::to_string(e), oracle::bn_from_word(e));
    }
    return out;
}

TEST_P(MontgomeryTest, ExpAtTheCarryLimitsAgainstOpenssl) {
    const auto exps = exponents();
    for (const auto &[m_name, m] : moduli()) {
        RsaLibBigNum *rm = oracle::to_record(m.get());
        for (const auto &[base_name, base] : bases(m.get())) {
            for (const auto &[e_name, e] : exps) {
                SCOPED_TRACE("(" + base_name + ") ^ " + e_name + " mod (" + m_name + ")");
                if (!oracle::exp_matches(base.get(), e.get(), m.get(), rm)) {
                    RsaLibBigNumFree(rm);
                    return;
                }
            }
        }
        RsaLibBigNumFree(rm);
    }
}

// What one exponentiation leaves behind, as far as callers can tell.
struct Outcome {
    const RsaLibBigNum *result = nullptr;
    std::vector<uint32_t> digits; // the result's digits below num_digits
    int32_t in_use = 0;
    int32_t max_in_use = 0;
    std::array<bool, RSALIB_BIGNUM_POOL_SIZE> taken{}; // by pool order
    std::vector<std::vector<uint8_t>> free_records;    // the bytes of each free record

    bool operator==(const Outcome &) const = default;
};

// The pool's records in index order (their addresses), learnt by taking them all.
std::array<RsaLibBigNum *, RSALIB_BIGNUM_POOL_SIZE> pool_records() {
    std::array<RsaLibBigNum *, RSALIB_BIGNUM_POOL_SIZE> records{};
    for (RsaLibBigNum *&r : records) {
        r = RsaLibBigNumAlloc(0);
    }
    for (RsaLibBigNum *r : records) {
        RsaLibBigNumFree(r);
    }
    return records;
}

struct PoolSetup {
    const char *name;
    int blockers;     // records taken before the operands
    bool gap;         // one record taken first and released again, for a hole below the operands
    bool fill;        // free records hold old values (as after RsaLibBigNumCleanup) instead of zeros
};

// Runs base^e mod m from a pool prepared as the setup says, and reads back what it left.
Outcome run(const PoolSetup &setup, const BIGNUM *base, const BIGNUM *e, const BIGNUM *m, bool by_division) {
    RsaLibBigNumCleanup();
    init_all_globals();
    const auto records = pool_records();
    for (RsaLibBigNum *r : records) {
        std::memset(r->n, setup.fill ? 0xa5 : 0, sizeof r->n);
        r->num_digits = 0;
    }
    init_all_globals();
    RsaLibBigNum *hole = setup.gap ? RsaLibBigNumAlloc(0) : nullptr;
    std::vector<RsaLibBigNum *> blockers;
    for (int i = 0; i < setup.blockers; ++i) {
        blockers.push_back(RsaLibBigNumAlloc(0));
    }
    RsaLibBigNum *rm = oracle::to_record(m);
    RsaLibBigNum *re = oracle::to_record(e);
    RsaLibBigNum *rb = oracle::to_record(base);
    RsaLibBigNumFree(hole);

    cs::bn::force_division_exponentiation(by_division);
    Outcome out;
    out.result = RsaLibBigNumExp(rb, re, rm);
    cs::bn::force_division_exponentiation(false);
    out.in_use = RsaLibCountBigNumInUse;
    out.max_in_use = MaxBigNumInUse;
    if (out.result != nullptr) {
        out.digits.assign(out.result->n, out.result->n + out.result->num_digits);
    }
    // The free records, found by taking every one that is left.
    std::vector<RsaLibBigNum *> probe;
    while (RsaLibBigNum *r = RsaLibBigNumAlloc(0)) {
        probe.push_back(r);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.taken[i] = std::find(probe.begin(), probe.end(), records[i]) == probe.end();
    }
    for (RsaLibBigNum *r : probe) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(r);
        out.free_records.emplace_back(bytes, bytes + sizeof(RsaLibBigNum));
    }
    RsaLibBigNumCleanup();
    init_all_globals();
    return out;
}

TEST_P(MontgomeryTest, ExpLeavesThePoolAsLongDivisionDoes) {
    const PoolSetup setups[] = {
        {"empty pool", 0, false, false},
        {"a hole below the operands", 1, true, true},
        {"one record to spare", 1, false, true},     // the walk's products take the last one
        {"no record for a product", 2, false, true}, // the first product fails
        {"no record for the copy", 3, false, false},
    };
    Bn m2048 = oracle::random_bits(2048);
    BN_set_bit(m2048.get(), 0);
    Bn base2048(BN_new());
    BN_rand_range(base2048.get(), m2048.get());
    Bn m_ones = plus(power_of_two(2048), -1);
    Bn m_odd_small = oracle::bn_from_word(0xfffffffb);
    Bn m_even = oracle::random_bits(1024);
    BN_clear_bit(m_even.get(), 0);
    Bn m65 = oracle::random_bits(65 * 32);
    BN_set_bit(m65.get(), 0);
    Bn zero = oracle::bn_from_word(0);
    Bn one = oracle::bn_from_word(1);
    Bn three = oracle::bn_from_word(3);
    Bn seven = oracle::bn_from_word(7);
    Bn m_minus_one = plus(Bn(BN_dup(m_ones.get())), -1);
    Bn small_base = oracle::bn_from_word(0x12345678);
    Bn big_base = oracle::random_bits(2100); // above every modulus here
    Bn m2048_minus_one = plus(Bn(BN_dup(m2048.get())), -1);

    struct Case {
        const char *name;
        const BIGNUM *base;
        uint64_t e;
        const BIGNUM *m;
    };
    const Case cases[] = {
        {"e = 65537 (odd count of products)", base2048.get(), 65537, m2048.get()},
        {"e = 3 (even count of products)", base2048.get(), 3, m2048.get()},
        {"e = 2, result leaves Montgomery form by itself", base2048.get(), 2, m2048.get()},
        {"e = 2^32 + 2", m_minus_one.get(), (uint64_t{1} << 32) + 2, m_ones.get()},
        {"one-digit modulus", small_base.get(), 65537, m_odd_small.get()},
        {"base 0", zero.get(), 65537, m2048.get()},
        {"even modulus", base2048.get(), 65537, m_even.get()},
        {"modulus 1", small_base.get(), 65537, one.get()},
        {"modulus 3, base 7 above it", seven.get(), 5, three.get()},
        {"base above the modulus", big_base.get(), 65537, m2048.get()},
        {"base equal to the modulus", m2048.get(), 65537, m2048.get()},
        {"base one below the modulus", m2048_minus_one.get(), 65537, m2048.get()},
        {"e = 1", base2048.get(), 1, m2048.get()},
        {"e = 0", base2048.get(), 0, m2048.get()},
        {"65-digit modulus", small_base.get(), 65537, m65.get()},
    };
    for (const PoolSetup &setup : setups) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(setup.name) + ", " + c.name);
            const Bn e = oracle::bn_from_word(c.e);
            const Outcome division = run(setup, c.base, e.get(), c.m, true);
            const Outcome ours = run(setup, c.base, e.get(), c.m, false);
            EXPECT_EQ(division.result, ours.result);
            EXPECT_EQ(division.digits, ours.digits);
            EXPECT_EQ(division.in_use, ours.in_use);
            EXPECT_EQ(division.max_in_use, ours.max_in_use);
            EXPECT_EQ(division.taken, ours.taken);
            EXPECT_TRUE(division.free_records == ours.free_records) << "free records differ in content";
        }
    }
}

} // namespace
