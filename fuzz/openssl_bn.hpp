// SPDX-License-Identifier: Apache-2.0
// What the differential targets that check big numbers against OpenSSL's BIGNUM share: owned
// BIGNUMs made from bytes or a word, and one BN_CTX for the whole run.
#pragma once

#include <openssl/bn.h>

#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_support.hpp"

namespace fuzz {

struct BnFree {
    void operator()(BIGNUM *bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn new_bn() {
    Bn bn(BN_new());
    if (!bn) {
        fail("BN_new");
    }
    return bn;
}

// The unsigned big-endian number the bytes spell.
inline Bn bn_from_bytes(std::span<const uint8_t> bytes) {
    Bn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn) {
        fail("BN_bin2bn");
    }
    return bn;
}

inline Bn bn_from_word(uint64_t w) {
    Bn bn = new_bn();
    BN_set_word(bn.get(), w);
    return bn;
}

// Made at the first use and kept until the process ends.
inline BN_CTX *bn_ctx() {
    static BN_CTX *const ctx = [] {
        BN_CTX *c = BN_CTX_new();
        if (c == nullptr) {
            fail("BN_CTX_new");
        }
        return c;
    }();
    return ctx;
}

} // namespace fuzz
