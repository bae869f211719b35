// SPDX-License-Identifier: Apache-2.0
// The one rsa_public_key a key walk fills for each candidate key: allocated on first use and
// reused for later keys while it can hold their modulus; released with the walk.
#pragma once

#include <codesign/crypto.h>
#include <codesign/keys.h>
#include <codesign/verify.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/alloc.hpp"
#include "keys/key_record.hpp"

namespace cs::verify {

class PublicKeySlot {
public:
    // Bytes of a key record holding modulus_length modulus bytes (the two 32-bit header fields
    // come first).
    static constexpr std::size_t bytes_for(std::size_t modulus_length) noexcept {
        return sizeof(rsa_public_key) + modulus_length;
    }

    // A key able to hold modulus_length modulus bytes, or null when no memory is left (the
    // slot is then empty). The contents are whatever the previous key left there.
    [[nodiscard]] rsa_public_key *reserve(std::size_t modulus_length) noexcept {
        const std::size_t needed = bytes_for(modulus_length);
        if (!key_ || capacity_ < needed) {
            key_.reset();
            capacity_ = 0;
            key_ = cs::alloc_as<rsa_public_key>(needed);
            if (!key_) {
                return nullptr;
            }
            capacity_ = needed;
        }
        return key_.get();
    }

    // The same, with every byte of the key record set to zero.
    [[nodiscard]] rsa_public_key *reserve_zeroed(std::size_t modulus_length) noexcept {
        rsa_public_key *key = reserve(modulus_length);
        if (key != nullptr) {
            std::memset(static_cast<void *>(key), 0, capacity_);
        }
        return key;
    }

private:
    cs::HeapPtr<rsa_public_key> key_;
    std::size_t capacity_ = 0;
};

// The key a record of either version holds, copied into a reserved slot.
inline void populate(rsa_public_key *key, const cs::keys::KeyRecord &record) noexcept {
    if (record.version() == 2) {
        static_cast<void>(code_sign_populate_rsa_public_key_v2(key, record.v2()));
    } else {
        static_cast<void>(code_sign_populate_rsa_public_key(key, record.v1()));
    }
}

} // namespace cs::verify
