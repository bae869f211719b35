// SPDX-License-Identifier: Apache-2.0
// The RSA-2048 known-answer test and its vector.
#include "crypto/rsa_self_test_vector.hpp"
#include "crypto/self_test.hpp"
#include "oracle.hpp"
#include "pool_fixture.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <codesign/codesign.h>

#include <cstring>

namespace {

using cstest::PoolTest;
using oracle::Bytes;
namespace vec = cs::self_test;

// The committed vector is a genuine bare-digest signature under the committed modulus.
TEST(RsaSelfTestVector, OpensslOpensTheSignatureToTheBareDigest) {
    oracle::RsaKey key;
    key.n = oracle::bn_from_bytes(Bytes(vec::kRsaTestModulus.begin(), vec::kRsaTestModulus.end()));
    key.e = oracle::bn_from_word(65537);
    key.modulus_len = 256;
    EXPECT_EQ(2048, BN_num_bits(key.n.get()));
    const Bytes block = key.raw_open(Bytes(vec::kRsaTestSignature.begin(), vec::kRsaTestSignature.end()));
    EXPECT_EQ(oracle::pkcs1_block(256, 256 - 3 - 64, Bytes(vec::kRsaTestDigest.begin(), vec::kRsaTestDigest.end())),
              block);
}

TEST_F(PoolTest, RsaSelfTestPassesAndFillsTheTestKey) {
    // Counters from earlier work do not show through: the test resets them first.
    RsaLibBigNum *held[7];
    for (auto &h : held) h = RsaLibBigNumAlloc(0);
    for (auto &h : held) RsaLibBigNumFree(h);
    ASSERT_EQ(7, MaxBigNumInUse);

    std::memset(array_for_rsa, 0xEE, sizeof array_for_rsa);
    cstest::StdoutCapture capture;
    EXPECT_EQ(cs::status::kOk, cs_self_test_rsa2048(1));
    EXPECT_EQ("", capture.take());
    EXPECT_EQ(0, RsaLibCountBigNumInUse);
    EXPECT_EQ(6, MaxBigNumInUse);

    uint32_t exponent = 0;
    uint32_t modulus_len = 0;
    std::memcpy(&exponent, array_for_rsa, 4);
    std::memcpy(&modulus_len, array_for_rsa + 4, 4);
    EXPECT_EQ(65537u, exponent);
    EXPECT_EQ(256u, modulus_len);
    EXPECT_EQ(0, std::memcmp(array_for_rsa + 8, vec::kRsaTestModulus.data(), 256));
    EXPECT_EQ(Bytes(8, 0xEE), Bytes(array_for_rsa + 264, array_for_rsa + 272)) << "only 264 bytes are used";
    EXPECT_EQ(2u, rsalib_signature_verify(reinterpret_cast<const rsa_public_key *>(array_for_rsa),
                                          vec::kRsaTestDigest.data(), 64, nullptr, vec::kRsaTestSignature.data(),
                                          256))
        << "the signature is in the bare-digest form";
}

TEST_F(PoolTest, RsaSelfTestFailsOnADamagedSignature) {
    for (const std::size_t at : {std::size_t{0}, std::size_t{128}, std::size_t{255}}) {
        auto signature = vec::kRsaTestSignature;
        signature[at] ^= 0x04;
        for (const int verbose : {0, 1}) {
            cstest::StdoutCapture capture;
            EXPECT_EQ(cs::status::kRsaSelfTestVerifyError, vec::run_rsa2048(signature, verbose)) << "byte " << at;
            EXPECT_EQ(verbose != 0 ? "RSA Self test failed\n" : "", capture.take());
            EXPECT_EQ(0, RsaLibCountBigNumInUse);
        }
    }
}

} // namespace
