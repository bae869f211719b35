// SPDX-License-Identifier: Apache-2.0
// OpenSSL as the oracle of the crypto tests: big numbers, RSA keys and signatures.
#pragma once

#include <codesign/crypto.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"

namespace oracle {

using Bytes = std::vector<uint8_t>;

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::mt19937_64 &rng();
using cstest::random_bytes;

// A random value of exactly `digits` 32-bit digits (0 gives zero); the top digit's length varies.
Bn random_bn(int digits);
// A random value of exactly `bits` bits.
Bn random_bits(int bits);
// A value of exactly `digits` digits made of runs of edge digits (0, 1, 0x7fffffff, 0x80000000,
// 0xfffffffe, 0xffffffff) and random ones: operands that reach the carries and borrows that
// uniform random ones almost never do.
Bn stress_bn(int digits);
Bn bn_from_bytes(const Bytes &bytes);
Bn bn_from_word(uint64_t value);
// 2^bits
Bn power_of_two(int bits);
std::string hex(const BIGNUM *b);
// One context for the tests' BN_ calls that need one.
BN_CTX *bn_ctx();
// Big-endian bytes, left-padded to len (0: the minimal length).
Bytes bn_bytes(const BIGNUM *b, std::size_t len = 0);

// Conversions to and from the library's records (through the byte-string conversions).
Bn to_bn(const RsaLibBigNum *a);
RsaLibBigNum *to_record(const BIGNUM *b);
bool equals(const RsaLibBigNum *a, const BIGNUM *b);
// base ^ e mod m through RsaLibBigNumExp (the modulus given as its record rm, which the caller
// keeps) against BN_mod_exp; a mismatch is reported as a test failure naming the operands.
bool exp_matches(const BIGNUM *base, const BIGNUM *e, const BIGNUM *m, RsaLibBigNum *rm);

// An RSA key pair with its numbers.
struct RsaKey {
    Pkey pkey;
    Bn n, e, d;
    std::size_t modulus_len = 0;

    // An rsa_public_key record: pub_exp, modulus_len, big-endian modulus.
    Bytes public_record() const;
    // Signature with PKCS #1 v1.5 padding: a DigestInfo for md, or the bare data when md is null.
    Bytes sign(const EVP_MD *md, const Bytes &digest) const;
    // The raw private operation on a block of modulus_len bytes.
    Bytes raw_sign(const Bytes &block) const;
    // The raw public operation.
    Bytes raw_open(const Bytes &signature) const;
};

RsaKey generate_rsa(int bits, unsigned exponent);

// A block 00 01, pad_len bytes of 0xFF, 00, payload (modulus_len bytes in all when it fits).
Bytes pkcs1_block(std::size_t modulus_len, std::size_t pad_len, const Bytes &payload);

} // namespace oracle
