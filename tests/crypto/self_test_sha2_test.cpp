// SPDX-License-Identifier: Apache-2.0
// The SHA-512 known-answer test.
#include "crypto/self_test.hpp"
#include "support/test_support.hpp"
#include "common/status_codes.hpp"

#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// SHA-512("abc") as published in FIPS 180-4.
constexpr std::array<uint8_t, 64> kAbc = {
    0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae, 0x20, 0x41, 0x31,
    0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e, 0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a,
    0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1, 0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd,
    0x45, 0x4d, 0x44, 0x23, 0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};

std::string hash_text(const std::array<uint8_t, 64> &digest) {
    cstest::StdoutCapture capture;
    print_hash(digest.data(), 64);
    return capture.take();
}

TEST(Sha2SelfTest, PassesQuietlyOrShowsBothDigests) {
    {
        cstest::StdoutCapture capture;
        EXPECT_EQ(cs::status::kOk, cs_sha2_self_test(0));
        EXPECT_EQ("", capture.take());
    }
    const std::string digest = hash_text(kAbc);
    cstest::StdoutCapture capture;
    EXPECT_EQ(cs::status::kOk, cs_sha2_self_test(1));
    EXPECT_EQ("\nExpected hash" + digest + "\nObtained hash" + digest, capture.take());
}

// A damaged expected value names the first 8-byte group that differs, even when not verbose.
TEST(Sha2SelfTest, MismatchNamesTheFirstDifferingGroup) {
    struct Case {
        std::size_t byte;
        const char *line;
    };
    const Case cases[] = {{0, "hash Mismatch in 0 \n"}, {7, "hash Mismatch in 0 \n"}, {8, "hash Mismatch in 1 \n"},
                          {35, "hash Mismatch in 4 \n"}, {63, "hash Mismatch in 7 \n"}};
    for (const Case &c : cases) {
        auto expected = kAbc;
        expected[c.byte] ^= 0x10;
        {
            cstest::StdoutCapture capture;
            EXPECT_EQ(cs::status::kSha512SelfTestFailure, cs::self_test::run_sha2(expected, 0)) << c.byte;
            EXPECT_EQ(c.line, capture.take()) << c.byte;
        }
        cstest::StdoutCapture capture;
        EXPECT_EQ(cs::status::kSha512SelfTestFailure, cs::self_test::run_sha2(expected, 1)) << c.byte;
        EXPECT_EQ("\nExpected hash" + hash_text(expected) + "\nObtained hash" + hash_text(kAbc) + c.line,
                  capture.take())
            << c.byte;
    }
}

} // namespace
