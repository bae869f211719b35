// SPDX-License-Identifier: Apache-2.0
// RSA-2048 known-answer test: a fixed signature under a fixed test key must verify.
#include "crypto/rsa_self_test_vector.hpp"
#include "crypto/rsa_state_lock.hpp"
#include "crypto/self_test.hpp"
#include "common/status_codes.hpp"

#include <codesign/crypto.h>
#include <codesign/diag.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32_t kTestExponent = 65537;

// Writes the test key into array_for_rsa as an rsa_public_key record.
void fill_test_key() noexcept {
    const uint32_t modulus_len = cs::self_test::kRsaTestModulus.size();
    std::memcpy(array_for_rsa + offsetof(rsa_public_key, pub_exp), &kTestExponent, sizeof kTestExponent);
    std::memcpy(array_for_rsa + offsetof(rsa_public_key, modulus_len), &modulus_len, sizeof modulus_len);
    std::memcpy(array_for_rsa + sizeof(rsa_public_key), cs::self_test::kRsaTestModulus.data(),
                modulus_len);
}

} // namespace

extern "C" {
alignas(8) uint8_t array_for_rsa[272];
}

namespace cs::self_test {

// The counters are reset, the key written and the signature checked under one hold of the lock,
// so that the counters afterwards describe this test alone whatever other threads verify.
cs_status run_rsa2048(std::span<const uint8_t, 256> signature, int verbose) noexcept {
    uint32_t result = 0;
    {
        const cs::crypto::RsaStateLock hold;
        init_all_globals();
        fill_test_key();
        result = cs::crypto::signature_verify_locked(reinterpret_cast<const rsa_public_key *>(array_for_rsa),
                                                     kRsaTestDigest.data(), kRsaTestDigest.size(), nullptr,
                                                     signature.data(), signature.size());
    }
    if (result != 0) {
        return cs::status::kOk;
    }
    if (verbose != 0) {
        cs_printf_trace("RSA Self test failed\n");
    }
    return cs::status::kRsaSelfTestVerifyError;
}

} // namespace cs::self_test

extern "C" {

// Resets the big-number counters, leaves the test key in array_for_rsa; 0 when it verifies.
cs_status cs_self_test_rsa2048(int verbose) {
    return cs::self_test::run_rsa2048(cs::self_test::kRsaTestSignature, verbose);
}

} // extern "C"
