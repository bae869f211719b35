// SPDX-License-Identifier: Apache-2.0
// SHA-512 known-answer test over the one-block message "abc".
#include "crypto/self_test.hpp"
#include "common/status_codes.hpp"

#include <codesign/crypto.h>
#include <codesign/diag.h>

#include <array>
#include <cstring>

namespace {

// Hashes a fixed message with the streaming Init, Update and Final calls, then compares the digest
// with the expected bytes group by group and reports the outcome as a status. Context and digest
// are locals of the run.
constexpr std::array<uint8_t, 3> kMessage = {'a', 'b', 'c'};
// Must divide 64, or the trailing bytes would go uncompared.
constexpr std::size_t kGroup = 8;

// SHA-512("abc"), the one-block example of FIPS 180-4.
constexpr std::array<uint8_t, 64> kExpectedDigest = {
    0xdd, 0xaf, 0x35, 0xa1, 0x93, 0x61, 0x7a, 0xba, 0xcc, 0x41, 0x73, 0x49, 0xae, 0x20, 0x41, 0x31,
    0x12, 0xe6, 0xfa, 0x4e, 0x89, 0xa9, 0x7e, 0xa2, 0x0a, 0x9e, 0xee, 0xe6, 0x4b, 0x55, 0xd3, 0x9a,
    0x21, 0x92, 0x99, 0x2a, 0x27, 0x4f, 0xc1, 0xa8, 0x36, 0xba, 0x3c, 0x23, 0xa3, 0xfe, 0xeb, 0xbd,
    0x45, 0x4d, 0x44, 0x23, 0x64, 0x3c, 0xe8, 0x0e, 0x2a, 0x9a, 0xc9, 0x4f, 0xa5, 0x4c, 0xa4, 0x9f};

} // namespace

namespace cs::self_test {

cs_status run_sha2(std::span<const uint8_t, 64> expected, int verbose) noexcept {
    uint8_t digest[SHA512_DIGEST_LENGTH_BYTES];
    SHA512_CTX ctx;
    SHA512Init(&ctx);
    // Three bytes do not fill a 128-byte block, so this only buffers them; the single compression
    // happens in Final, after padding.
    SHA512Update(&ctx, kMessage.data(), kMessage.size());
    SHA512Final(digest, &ctx);
    // Printed before the comparison, so a passing verbose run shows both digests too.
    if (verbose != 0) {
        cs_printf_trace("\nExpected hash");
        print_hash(expected.data(), expected.size());
        cs_printf_trace("\nObtained hash");
        print_hash(digest, sizeof digest);
    }
    for (std::size_t group = 0; group < expected.size() / kGroup; ++group) {
        // The first differing group ends the test: a wrong byte 19 is reported as group 2 (19 /
        // 8).
        if (std::memcmp(expected.data() + group * kGroup, digest + group * kGroup, kGroup) != 0) {
            // Traced even when verbose is 0; the cast matches %d, since size_t is wider than int
            // on 64-bit targets.
            cs_printf_trace("hash Mismatch in %d \n", static_cast<int>(group));
            return cs::status::kSha512SelfTestFailure;
        }
    }
    return cs::status::kOk;
}

} // namespace cs::self_test

extern "C" {

// 0 when SHA-512("abc") gives the published digest, otherwise 64.
cs_status cs_sha2_self_test(int verbose) { return cs::self_test::run_sha2(kExpectedDigest, verbose); }

} // extern "C"
