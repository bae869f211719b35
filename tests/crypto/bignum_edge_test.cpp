// SPDX-License-Identifier: Apache-2.0
// Byte-string conversion, the single-digit operations, comparisons and the invariant checks.
#include "oracle.hpp"
#include "pool_fixture.hpp"

#include <string_view>
#include <vector>

namespace {

using cstest::PoolTest;
using oracle::Bytes;

TEST_F(PoolTest, ExtractLengthLimitsAndLeadingZeros) {
    RsaLibBigNum *empty = RsaLibBigNumExtractFromUcharVectorBE(0, nullptr);
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(0, empty->num_digits);
    RsaLibBigNumFree(empty);

    Bytes full = oracle::random_bytes(516);
    // A set top bit keeps the top digit nonzero. Otherwise four leading zero bytes would be
    // dropped in normal form and the count would be below 516 / 4 = 129.
    full[0] |= 0x80;
    RsaLibBigNum *largest = RsaLibBigNumExtractFromUcharVectorBE(516, full.data());
    ASSERT_NE(nullptr, largest);
    EXPECT_EQ(129, largest->num_digits);
    EXPECT_TRUE(oracle::equals(largest, oracle::bn_from_bytes(full).get()));
    RsaLibBigNumFree(largest);

    // The extractions above raised the peak count, so it is reset here while no record is held.
    // The check for 0 below then speaks for the refused call alone.
    init_all_globals();
    Bytes too_long(517, 0);
    EXPECT_EQ(nullptr, RsaLibBigNumExtractFromUcharVectorBE(517, too_long.data()));
    EXPECT_EQ(0, MaxBigNumInUse) << "a refused length takes no record";

    // The first len % 4 bytes form the top digit; leading zeros leave normal form.
    const Bytes bytes = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    // With 10 bytes, 10 % 4 = 2, so the digits from the top are 00 00, then 00000001, then
    // 02030405. The zero top digit is dropped, which leaves two, stored lowest first.
    RsaLibBigNum *a = RsaLibBigNumExtractFromUcharVectorBE(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(2, a->num_digits);
    EXPECT_EQ(0x02030405u, a->n[0]);
    EXPECT_EQ(0x01u, a->n[1]);
    RsaLibBigNumFree(a);
}

TEST_F(PoolTest, InsertWritesExactlyTheRequestedLength) {
    RsaLibBigNum *a = RsaLibBigNumSet(0x11223344);
    struct Case {
        uint32_t len;
        Bytes expected;
    };
    // Lengths above the number's four bytes pad with zeros in front, and shorter ones keep the
    // low-order bytes, so length 2 gives 33 44 and drops 11 22.
    const Case cases[] = {
        {6, {0x00, 0x00, 0x11, 0x22, 0x33, 0x44}},
        {2, {0x33, 0x44}},
        {4, {0x11, 0x22, 0x33, 0x44}},
        {0, {}},
    };
    for (const Case &c : cases) {
        Bytes out(c.len + 2, 0xAA); // a sentinel after the output
        RsaLibBigNumInsertToUcharVectorBE(a, c.len, out.data());
        Bytes expected = c.expected;
        expected.push_back(0xAA);
        expected.push_back(0xAA);
        EXPECT_EQ(expected, out) << c.len << " bytes";
    }
    Bytes untouched(4, 0xAA);
    RsaLibBigNumInsertToUcharVectorBE(nullptr, 4, untouched.data());
    EXPECT_EQ(Bytes(4, 0xAA), untouched);
    RsaLibBigNumFree(a);

    // A round trip keeps every random length, including those that are not a digit multiple.
    for (uint32_t len : {1u, 3u, 5u, 255u, 256u, 257u, 516u}) {
        // The bytes may start with zeros, which the record does not keep. Writing back with the
        // same length restores them. Length 257 also gives a top digit made from a single byte.
        Bytes bytes = oracle::random_bytes(len);
        RsaLibBigNum *b = RsaLibBigNumExtractFromUcharVectorBE(len, bytes.data());
        Bytes back(len);
        RsaLibBigNumInsertToUcharVectorBE(b, len, back.data());
        EXPECT_EQ(bytes, back) << len << " bytes";
        RsaLibBigNumFree(b);
    }
}

// Null maps to a marker digit because zero already maps to the empty vector. Without it, a failed
// operation and a result of zero would compare equal.
std::vector<uint32_t> digits_of(const RsaLibBigNum *a) {
    if (a == nullptr) return {0xDEADu};
    return {a->n, a->n + a->num_digits};
}

TEST_F(PoolTest, SingleDigitOperations) {
    using Digits = std::vector<uint32_t>;
    const Digits kNull = {0xDEADu};
    struct Case {
        const char *name;
        Digits a;
        int op; // 0 AddInt, 1 SubInt
        // Wide enough for both INT32_MIN and 0xffffffff; the cast at the call then picks the
        // signed or unsigned parameter type.
        int64_t v;
        Digits expected;
    };
    // Digits run from lowest to highest. In "carry through digits", 0xffffffff + 3 gives 2 carry
    // 1, the next digit becomes 0 carry 1, and the top becomes 3. For the most negative v, 2^32 -
    // 2^31 leaves 0x80000000, a magnitude that an int32_t cannot hold.
    const Case cases[] = {
        {"carry into a new digit", {0xffffffff}, 0, 1, {0, 1}},
        {"zero becomes v", {}, 0, 7, {7}},
        {"zero stays", {5}, 0, 0, {5}},
        {"carry through digits", {0xffffffff, 0xffffffff, 2}, 0, 3, {2, 0, 3}},
        {"negative v subtracts", {0, 1}, 0, -1, {0xffffffff}},
        {"negative below zero", {3}, 0, -4, kNull},
        {"most negative v", {0, 1}, 0, INT32_MIN, {0x80000000}},
        {"sub to zero", {5}, 1, 5, {}},
        {"sub from zero", {}, 1, 5, kNull},
        {"sub zero from zero", {}, 1, 0, {}},
        {"sub borrows", {0, 0, 1}, 1, 1, {0xffffffff, 0xffffffff}},
        {"sub below zero", {4}, 1, 0xffffffff, kNull},
    };
    for (const Case &c : cases) {
        RsaLibBigNum *a = RsaLibBigNumInitialize(static_cast<int32_t>(c.a.size()), c.a.data());
        RsaLibBigNum *r = c.op == 0 ? RsaLibBigNumAddInt(a, static_cast<int32_t>(c.v))
                                    : RsaLibBigNumSubInt(a, static_cast<uint32_t>(c.v));
        EXPECT_EQ(c.expected, digits_of(r)) << c.name;
        if (r != nullptr) {
            EXPECT_EQ(a, r) << c.name << ": in place";
        }
        // Frees r and not a: on success they are the same record, and on failure the operation has
        // already released a. The zero count after each case depends on both.
        RsaLibBigNumFree(r);
        EXPECT_EQ(0, RsaLibCountBigNumInUse) << c.name;
    }
    // A carry out of the 129th digit has nowhere to go.
    std::vector<uint32_t> ones(129, 0xffffffff);
    // The operand is 2^4128 - 1, the largest value 129 digits can hold, so adding 1 would need a
    // 130th digit.
    EXPECT_EQ(nullptr, RsaLibBigNumAddInt(RsaLibBigNumInitialize(129, ones.data()), 1));
    EXPECT_EQ(nullptr, RsaLibBigNumAddInt(nullptr, 1));
    EXPECT_EQ(nullptr, RsaLibBigNumSubInt(nullptr, 1));
}

TEST_F(PoolTest, ComparisonsAndNullOperands) {
    const uint32_t three[] = {1, 2, 3};
    RsaLibBigNum *a = RsaLibBigNumInitialize(3, three);
    RsaLibBigNum *b = RsaLibBigNumSet(9);
    RsaLibBigNum *zero = RsaLibBigNumSet(0);
    // The size of the result is checked as well as its sign: 3 digits against 1 gives 2 here,
    // whereas the comparisons with a plain integer below expect 1 or -1.
    EXPECT_EQ(2, RsaLibBigNumCompare(a, b));
    EXPECT_EQ(-2, RsaLibBigNumCompare(b, a));
    EXPECT_EQ(0, RsaLibBigNumCompare(a, a));
    // Compare also answers 0 for a null operand, so 0 alone does not prove equality. Equal tells
    // the two apart by returning 0 for null and 1 for a match.
    EXPECT_EQ(0, RsaLibBigNumCompare(a, nullptr));
    EXPECT_EQ(0, RsaLibBigNumEqual(a, nullptr));
    EXPECT_EQ(1, RsaLibBigNumEqual(zero, zero));

    struct Case {
        const RsaLibBigNum *a;
        uint32_t v;
        int expected;
    };
    // A number in normal form with more than one digit exceeds every 32-bit value, hence 1 for a
    // against 0xffffffff. Null yields 0, the same answer as a match.
    const Case cases[] = {
        {a, 0xffffffff, 1}, {b, 8, 1}, {b, 9, 0}, {b, 10, -1}, {zero, 0, 0}, {zero, 1, -1}, {nullptr, 1, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, RsaLibBigNumCompareInt(c.a, c.v)) << c.v;

    // Null second operands release the first; a null first operand releases nothing.
    EXPECT_EQ(nullptr, RsaLibBigNumAdd(RsaLibBigNumCopy(a), nullptr));
    EXPECT_EQ(nullptr, RsaLibBigNumSub(RsaLibBigNumCopy(a), nullptr));
    EXPECT_EQ(nullptr, RsaLibBigNumMultiply(RsaLibBigNumCopy(a), nullptr));
    // One digit minus three would be negative. The result is null and the copy of b is released,
    // while a, as second operand, stays with the caller.
    EXPECT_EQ(nullptr, RsaLibBigNumSub(RsaLibBigNumCopy(b), a)) << "more digits than a";
    EXPECT_EQ(nullptr, RsaLibBigNumMultiply(nullptr, a));
    EXPECT_EQ(nullptr, RsaLibBigNumMod(nullptr, a));
    EXPECT_EQ(nullptr, RsaLibBigNumCopy(nullptr));
    EXPECT_EQ(3, RsaLibCountBigNumInUse);
    // The peak is the three named records plus one temporary copy, since each copy is released
    // before the next is made.
    EXPECT_EQ(4, MaxBigNumInUse) << "a null first operand builds no engine";

    // A chain keeps its null to the end.
    RsaLibBigNum *chain = RsaLibBigNumMod(RsaLibBigNumMultiply(RsaLibBigNumSub(RsaLibBigNumCopy(b), a), a), b);
    EXPECT_EQ(nullptr, chain);
    EXPECT_EQ(3, RsaLibCountBigNumInUse);
    RsaLibBigNumFree(a);
    RsaLibBigNumFree(b);
    RsaLibBigNumFree(zero);
}

TEST_F(PoolTest, InitializeKeepsNormalForm) {
    const uint32_t digits[] = {5, 0, 0, 0};
    // Four digits are supplied, but the three zeros at the top are dropped, leaving num_digits at
    // 1.
    RsaLibBigNum *a = RsaLibBigNumInitialize(4, digits);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1, a->num_digits);
    RsaLibBigNum *copy = RsaLibBigNumCopy(a);
    EXPECT_EQ(1, RsaLibBigNumEqual(a, copy));
    RsaLibBigNumFree(copy);
    RsaLibBigNumFree(a);
    RsaLibBigNum *zero = RsaLibBigNumInitialize(0, nullptr);
    ASSERT_NE(nullptr, zero);
    EXPECT_EQ(0, zero->num_digits);
    RsaLibBigNumFree(zero);
}

// Numbers that are not in normal form break the invariants, which stop the process with the
// standard assertion report. The threadsafe style starts the test program again, which a
// program running under an emulator cannot do by itself: there the child is a fork.
using InvariantDeathTest = PoolTest;

const char *death_test_style() { return std::string_view(CODESIGN_TEST_RUNNER).empty() ? "threadsafe" : "fast"; }

TEST_F(InvariantDeathTest, ModulusWithZeroTopDigit) {
    // The first name is the GoogleTest flag and the second calls the helper above. The flag must
    // be set before EXPECT_DEATH, which reads it when it starts the child.
    GTEST_FLAG_SET(death_test_style, death_test_style());
    // The block runs in a child process, so the record it takes and never frees does not touch
    // this process's pool. The value is still 5, but a second digit of 0 is counted, which normal
    // form forbids. The pattern is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(
        {
            RsaLibBigNum *m = RsaLibBigNumSet(5);
            m->num_digits = 2;
            m->n[1] = 0;
            RsaLibModEngine engine;
            RsaLibBigNumInitModEngine(&engine, m);
        },
        "Assertion `btemp->n\\[ bdigit-1 \\] != 0' failed");
}

TEST_F(InvariantDeathTest, ExponentWithZeroTopDigit) {
    GTEST_FLAG_SET(death_test_style, death_test_style());
    // Base and modulus are in normal form, so the exponent's counted zero digit is the only broken
    // invariant.
    EXPECT_DEATH(
        {
            RsaLibBigNum *m = RsaLibBigNumSet(1000);
            RsaLibBigNum *e = RsaLibBigNumSet(3);
            e->num_digits = 2;
            e->n[1] = 0;
            RsaLibBigNumExp(RsaLibBigNumSet(7), e, m);
        },
        "Assertion `d' failed");
}

} // namespace
