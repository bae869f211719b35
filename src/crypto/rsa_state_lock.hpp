// SPDX-License-Identifier: Apache-2.0
// The one lock over the process-wide state of RSA verification: the big-number pool, its two
// counters and the self-test key object array_for_rsa. Whoever holds it may use all three;
// verification takes it for the RSA step only, so hashing runs on every thread at once.
#pragma once

#include <codesign/crypto.h>

#include <cstdint>
#include <mutex>

namespace cs::crypto {

std::mutex &rsa_state_mutex() noexcept;

// Holds the lock for its lifetime.
class RsaStateLock {
public:
    RsaStateLock() : hold_(rsa_state_mutex()) {}

private:
    std::lock_guard<std::mutex> hold_;
};

// rsalib_signature_verify for a caller that already holds the lock.
uint32_t signature_verify_locked(const rsa_public_key *key, const uint8_t *hash, uint32_t hash_len, uint8_t *hash_out,
                                 const uint8_t *signature, uint32_t sig_len) noexcept;

} // namespace cs::crypto
