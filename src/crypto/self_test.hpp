// SPDX-License-Identifier: Apache-2.0
// The known-answer self-tests, with the expected values as parameters so that a damaged vector
// can be exercised; the exported tests pass the built-in vectors.
#pragma once

#include <codesign/status.h>

#include <cstdint>
#include <span>

namespace cs::self_test {

// SHA-512 of "abc" compared with expected, in eight 8-byte groups.
cs_status run_sha2(std::span<const uint8_t, 64> expected, int verbose) noexcept;
// Verification of signature over the test digest under the test key, via array_for_rsa.
cs_status run_rsa2048(std::span<const uint8_t, 256> signature, int verbose) noexcept;

} // namespace cs::self_test
