// SPDX-License-Identifier: Apache-2.0
// Big-number tests that run on every limb path the build machine can run: the processor's
// fastest 64-bit rows, the portable 64-bit rows, and 32-bit limbs as on targets whose compiler
// has no 128-bit type.
#pragma once

#include "crypto/limb_kernels.hpp"
#include "pool_fixture.hpp"

#include <gtest/gtest.h>

namespace cstest {

enum class LimbPath { fastest, portable, limbs32 };

inline void select_limb_path(LimbPath path) {
    cs::bn::force_portable_kernels(path == LimbPath::portable);
    cs::bn::force_32bit_limbs(path == LimbPath::limbs32);
}

class LimbPathTest : public PoolTest, public ::testing::WithParamInterface<LimbPath> {
protected:
    void SetUp() override {
        PoolTest::SetUp();
        select_limb_path(GetParam());
    }
    void TearDown() override {
        select_limb_path(LimbPath::fastest);
        PoolTest::TearDown();
    }
};

#if CS_BN_HAVE_64BIT_LIMBS
#define CSTEST_LIMB_PATHS ::testing::Values(LimbPath::fastest, LimbPath::portable, LimbPath::limbs32)
#else
#define CSTEST_LIMB_PATHS ::testing::Values(LimbPath::limbs32)
#endif

inline const char *limb_path_name(const ::testing::TestParamInfo<LimbPath> &info) {
    switch (info.param) {
    case LimbPath::fastest:
        return "Fastest";
    case LimbPath::portable:
        return "Portable";
    case LimbPath::limbs32:
        return "Limbs32";
    }
    return "Unknown";
}

} // namespace cstest
