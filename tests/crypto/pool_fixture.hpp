// SPDX-License-Identifier: Apache-2.0
// Every big-number test starts from an empty pool with zeroed counters, and must leave no
// record in use.
#pragma once

#include <codesign/crypto.h>
#include <gtest/gtest.h>

namespace cstest {

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        RsaLibBigNumCleanup();
        init_all_globals();
    }
    void TearDown() override {
        EXPECT_EQ(0, RsaLibCountBigNumInUse) << "records left in use";
        RsaLibBigNumCleanup();
        init_all_globals();
    }
};

} // namespace cstest
