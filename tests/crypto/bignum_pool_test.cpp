// SPDX-License-Identifier: Apache-2.0
// The pool of seven records: lowest-free allocation, release, wiping and the two counters.
#include "oracle.hpp"
#include "pool_fixture.hpp"

#include <array>
#include <functional>

namespace {

using cstest::PoolTest;

// Takes records through the library's calls and checks the returned pointers, the record contents
// and the globals RsaLibCountBigNumInUse and MaxBigNumInUse after each stage. The expected numbers
// in each test assume that both counters start at zero, so a record left over from elsewhere would
// shift them. Statements within a test build on the pool state left by those before them and
// cannot be reordered freely.
bool all_zero(const RsaLibBigNum *a) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(a);
    for (std::size_t i = 0; i < sizeof(RsaLibBigNum); ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST_F(PoolTest, SevenRecordsThenNullAndTheLowestFreeIsReused) {
    std::array<RsaLibBigNum *, 7> held{};
    for (int i = 0; i < 7; ++i) {
        // Only the first request asks for 129 digits, yet each record must report max_digits 129:
        // capacity is fixed and does not follow the requested count.
        held[i] = RsaLibBigNumAlloc(i == 0 ? 129 : 1);
        ASSERT_NE(nullptr, held[i]);
        EXPECT_EQ(129u, held[i]->max_digits);
        EXPECT_EQ(0, held[i]->num_digits);
        EXPECT_EQ(i + 1, RsaLibCountBigNumInUse);
    }
    EXPECT_EQ(nullptr, RsaLibBigNumAlloc(1));
    EXPECT_EQ(nullptr, RsaLibBigNumSet(5));
    EXPECT_EQ(7, RsaLibCountBigNumInUse);

    // Index 5 is released before index 2, so reuse in order of release would return held[5] first;
    // the lowest free index gives held[2].
    RsaLibBigNumFree(held[5]);
    RsaLibBigNumFree(held[2]);
    EXPECT_EQ(5, RsaLibCountBigNumInUse);
    RsaLibBigNum *again = RsaLibBigNumSet(9);
    EXPECT_EQ(held[2], again);
    EXPECT_EQ(held[5], RsaLibBigNumAlloc(0));
    EXPECT_EQ(7, MaxBigNumInUse);
    // Both reused records came back at their old addresses, so held again names all seven and
    // frees each one once.
    for (RsaLibBigNum *a : held) RsaLibBigNumFree(a);
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
    EXPECT_EQ(7, MaxBigNumInUse);
}

TEST_F(PoolTest, OversizedCountFailsWithoutTakingARecord) {
    EXPECT_EQ(nullptr, RsaLibBigNumAlloc(130));
    // The value is just 1 and would fit in one digit; the count of 130, one above the capacity, is
    // what must be refused.
    const uint32_t digits[130] = {1};
    EXPECT_EQ(nullptr, RsaLibBigNumInitialize(130, digits));
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
    EXPECT_EQ(0, MaxBigNumInUse);
}

TEST_F(PoolTest, ReleaseWipesTheRecordAndIgnoresForeignPointers) {
    oracle::Bn value = oracle::random_bn(64);
    RsaLibBigNum *a = oracle::to_record(value.get());
    ASSERT_NE(nullptr, a);
    RsaLibBigNumFree(a);
    EXPECT_TRUE(all_zero(a)) << "a released record keeps data";
    EXPECT_EQ(0, RsaLibCountBigNumInUse);

    // The non-zero digit would reveal a wipe, and a wrongly counted release would take the counter
    // from 0 to -1.
    RsaLibBigNum outside{};
    outside.num_digits = 1;
    outside.n[0] = 7;
    RsaLibBigNumFree(&outside);
    RsaLibBigNumFree(nullptr);
    EXPECT_EQ(7u, outside.n[0]);
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
}

TEST_F(PoolTest, CleanupFreesEveryRecordAndKeepsCounters) {
    RsaLibBigNum *first = RsaLibBigNumSet(1);
    RsaLibBigNum *second = RsaLibBigNumSet(2);
    // Cleanup makes the records available again but leaves digits and counters alone, so the next
    // allocation returns first while the count still includes the old records.
    RsaLibBigNumCleanup();
    EXPECT_EQ(2, RsaLibCountBigNumInUse);
    EXPECT_EQ(2, MaxBigNumInUse);
    EXPECT_EQ(2u, second->n[0]) << "cleanup must not wipe";
    EXPECT_EQ(first, RsaLibBigNumSet(3));
    init_all_globals();
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
    EXPECT_EQ(0, MaxBigNumInUse);
    RsaLibBigNumCleanup();
}

// Each operation moves the in-use count by what it allocates minus what it releases.
TEST_F(PoolTest, CountersFollowEveryOperation) {
    RsaLibBigNum *x = RsaLibBigNumSet(0x12345678);
    RsaLibBigNum *y = RsaLibBigNumSet(3);
    ASSERT_EQ(2, RsaLibCountBigNumInUse);
    struct Step {
        const char *name;
        std::function<void()> run;
        int32_t in_use;
    };
    RsaLibModEngine engine{};
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    // Each step consumes the t left by the one before, so their order is fixed. x and y stay held
    // throughout and make up 2 of every expected count. After the reductions by y, t is below 3,
    // so subtracting x must fail and release t.
    RsaLibBigNum *t = nullptr;
    const std::vector<Step> steps = {
        {"copy", [&] { t = RsaLibBigNumCopy(x); }, 3},
        {"add makes a new record", [&] { t = RsaLibBigNumAdd(t, y); }, 3},
        {"add int in place", [&] { t = RsaLibBigNumAddInt(t, 5); }, 3},
        {"multiply makes a new record", [&] { t = RsaLibBigNumMultiply(t, x); }, 3},
        {"mod", [&] { t = RsaLibBigNumMod(t, y); }, 3},
        {"engine holds one", [&] { RsaLibBigNumInitModEngine(&engine, y); }, 4},
        {"engine reduction", [&] { t = RsaLibBigNumModEngine(t, &engine); }, 4},
        {"engine destruct", [&] { RsaLibBigNumDestructModEngine(&engine); }, 3},
        {"failed sub releases", [&] { t = RsaLibBigNumSub(t, x); }, 2},
        {"extract", [&] { t = RsaLibBigNumExtractFromUcharVectorBE(sizeof bytes, bytes); }, 3},
        {"exp", [&] { t = RsaLibBigNumExp(t, y, x); }, 3},
        {"free", [&] { RsaLibBigNumFree(t); }, 2},
    };
    for (const Step &step : steps) {
        step.run();
        EXPECT_EQ(step.in_use, RsaLibCountBigNumInUse) << step.name;
    }
    // The exp step holds t, y and x as base, e and m; three working records on top give 6.
    EXPECT_EQ(6, MaxBigNumInUse) << "exp peaks at base, e, m, divisor, result and product";
    RsaLibBigNumFree(x);
    RsaLibBigNumFree(y);
}

} // namespace
