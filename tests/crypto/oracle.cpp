// SPDX-License-Identifier: Apache-2.0
#include "oracle.hpp"
#include "support/random_bytes.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace oracle {

namespace {

// Supplies expected results computed by OpenSSL and moves values between BIGNUM and RsaLibBigNum
// as big-endian bytes, so both sides can be compared. Random operands draw from one shared engine,
// so the values a test sees depend on the draws made before it. RSA keys keep the EVP_PKEY next to
// its extracted n, e and d, which lets padded signing and raw exponentiation work on the same key.
// Failures checked by require surface as exceptions, while exp_matches records a test failure and
// returns false.
void require(bool ok, const char *what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// As a unique_ptr deleter it also frees the context when require throws midway.
struct CtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};

Bn pkey_bn(EVP_PKEY *pkey, const char *name) {
    // A null pointer makes OpenSSL allocate the BIGNUM; the returned Bn then owns it.
    BIGNUM *b = nullptr;
    require(EVP_PKEY_get_bn_param(pkey, name, &b) == 1, name);
    return Bn(b);
}

} // namespace

std::mt19937_64 &rng() { return cstest::random_engine(); }

Bn random_bn(int digits) {
    Bn b(BN_new());
    // Zero is handled apart because random_bits sets bit bits - 1, which zero does not have.
    if (digits == 0) {
        BN_zero(b.get());
        return b;
    }
    // Takes 0 to 31 bits off the full width, so the top digit is never zero: 2 digits give 33 to
    // 64 bits.
    return random_bits(32 * digits - static_cast<int>(rng()() % 32));
}

Bn random_bits(int bits) {
    Bn b(BN_new());
    Bytes bytes = random_bytes(static_cast<std::size_t>(bits + 7) / 8);
    BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), b.get());
    // For 33 bits, 5 random bytes are cut to 33 bits and bit 32 is set, so the length is exact
    // even if the random top bits were zero.
    BN_mask_bits(b.get(), bits);
    BN_set_bit(b.get(), bits - 1);
    return b;
}

// Builds the number from runs of 1 to 6 digits, top digit first. An edge choice repeats one value
// through its run, which favours long carries and borrows; the last choice draws a new digit each
// time.
Bn stress_bn(int digits) {
    constexpr uint32_t kEdges[] = {0x00000000, 0x00000001, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
    constexpr std::size_t kChoices = std::size(kEdges) + 1; // the last one: random digits
    Bytes bytes;
    while (bytes.size() < 4 * static_cast<std::size_t>(digits)) {
        const std::size_t choice = rng()() % kChoices;
        const std::size_t run = 1 + rng()() % 6;
        for (std::size_t i = 0; i < run && bytes.size() < 4 * static_cast<std::size_t>(digits); ++i) {
            const auto digit = choice < std::size(kEdges) ? kEdges[choice] : static_cast<uint32_t>(rng()());
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.push_back(static_cast<uint8_t>(digit >> shift));
            }
        }
    }
    // The first four bytes are the top digit; 0x00000000 there becomes 0x00000001. The test of
    // digits keeps an empty vector from being indexed.
    if (digits > 0 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
        bytes[3] = 1; // keep the digit count
    }
    return bn_from_bytes(bytes);
}

Bn bn_from_bytes(const Bytes &bytes) {
    return Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bn bn_from_word(uint64_t value) {
    // In two halves: BN_ULONG has 32 bits on 32-bit targets.
    Bn b(BN_new());
    BN_set_word(b.get(), static_cast<BN_ULONG>(value >> 32));
    BN_lshift(b.get(), b.get(), 32);
    BN_add_word(b.get(), static_cast<BN_ULONG>(value & 0xffffffff));
    return b;
}

Bn power_of_two(int bits) {
    Bn b(BN_new());
    BN_set_bit(b.get(), bits);
    return b;
}

std::string hex(const BIGNUM *b) {
    char *text = BN_bn2hex(b);
    std::string out = text != nullptr ? text : "?";
    OPENSSL_free(text);
    return out;
}

// rm must hold the same value as m and stays with the caller. RsaLibBigNumExp takes over the base
// record, so only the exponent and the result are released here.
bool exp_matches(const BIGNUM *base, const BIGNUM *e, const BIGNUM *m, RsaLibBigNum *rm) {
    Bn expected(BN_new());
    BN_mod_exp(expected.get(), base, e, m, bn_ctx());
    RsaLibBigNum *re = to_record(e);
    RsaLibBigNum *r = RsaLibBigNumExp(to_record(base), re, rm);
    const bool same = equals(r, expected.get());
    EXPECT_TRUE(same) << hex(base) << " ^ " << hex(e) << " mod " << hex(m);
    RsaLibBigNumFree(r);
    RsaLibBigNumFree(re);
    return same;
}

// Created on first use and shared by later callers; a BN_CTX must not be used by two threads at
// once.
BN_CTX *bn_ctx() {
    static const std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    return ctx.get();
}

Bytes bn_bytes(const BIGNUM *b, std::size_t len) {
    // Length 0 asks for the shortest form, which for the value zero is an empty vector. Other
    // lengths pad with leading zeros, and one too short for the value throws.
    if (len == 0) {
        len = static_cast<std::size_t>(BN_num_bytes(b));
    }
    Bytes out(len);
    require(BN_bn2binpad(b, out.data(), static_cast<int>(len)) >= 0, "BN_bn2binpad");
    return out;
}

Bn to_bn(const RsaLibBigNum *a) {
    Bytes bytes(4 * static_cast<std::size_t>(a->num_digits));
    RsaLibBigNumInsertToUcharVectorBE(a, static_cast<uint32_t>(bytes.size()), bytes.data());
    return bn_from_bytes(bytes);
}

// The result occupies a pool record that the caller has to release.
RsaLibBigNum *to_record(const BIGNUM *b) {
    const Bytes bytes = bn_bytes(b);
    return RsaLibBigNumExtractFromUcharVectorBE(static_cast<uint32_t>(bytes.size()), bytes.data());
}

bool equals(const RsaLibBigNum *a, const BIGNUM *b) {
    if (a == nullptr) {
        return false;
    }
    // Normal form: the top digit is non-zero, and the digit count matches the value's length.
    if (a->num_digits != (BN_num_bits(b) + 31) / 32) {
        // to_bn drops leading zero digits, so the value comparison alone would accept a record
        // that is not in normal form. A 33-bit value needs (33 + 31) / 32 = 2 digits, and zero
        // needs 0.
        return false;
    }
    return BN_cmp(to_bn(a).get(), b) == 0;
}

// Lays out a 4-byte exponent and a 4-byte length in the machine's byte order, then the modulus in
// big-endian order. A 256-byte modulus gives 264 bytes.
Bytes RsaKey::public_record() const {
    Bytes out(8 + modulus_len);
    const auto exponent = static_cast<uint32_t>(BN_get_word(e.get()));
    const auto length = static_cast<uint32_t>(modulus_len);
    std::memcpy(out.data(), &exponent, 4);
    std::memcpy(out.data() + 4, &length, 4);
    const Bytes modulus = bn_bytes(n.get(), modulus_len);
    std::memcpy(out.data() + 8, modulus.data(), modulus_len);
    return out;
}

Bytes RsaKey::sign(const EVP_MD *md, const Bytes &digest) const {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
    require(ctx && EVP_PKEY_sign_init(ctx.get()) == 1, "sign_init");
    require(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, "padding");
    // Without md the input is padded as it stands; with md OpenSSL wraps it in a DigestInfo and
    // expects a digest of that algorithm's size.
    if (md != nullptr) {
        require(EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1, "md");
    }
    std::size_t len = 0;
    // A null output asks for the maximum size; the second call stores the actual length in len.
    require(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) == 1, "sign size");
    Bytes out(len);
    require(EVP_PKEY_sign(ctx.get(), out.data(), &len, digest.data(), digest.size()) == 1, "sign");
    out.resize(len);
    return out;
}

namespace {

// block^exponent mod n, as modulus_len big-endian bytes: both raw RSA operations.
Bytes mod_power(const Bytes &block, const BIGNUM *exponent, const BIGNUM *n, std::size_t modulus_len) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    Bn base = bn_from_bytes(block);
    Bn result(BN_new());
    require(BN_mod_exp(result.get(), base.get(), exponent, n, ctx.get()) == 1, "mod_exp");
    // Padding to modulus_len keeps leading zero bytes, such as the first byte of a PKCS #1 block.
    return bn_bytes(result.get(), modulus_len);
}

} // namespace

// The block is used without any format check, so tests can sign deliberately malformed padding.
Bytes RsaKey::raw_sign(const Bytes &block) const { return mod_power(block, d.get(), n.get(), modulus_len); }

Bytes RsaKey::raw_open(const Bytes &signature) const { return mod_power(signature, e.get(), n.get(), modulus_len); }

RsaKey generate_rsa(int bits, unsigned exponent) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen_init");
    require(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "bits");
    Bn e = bn_from_word(exponent);
    require(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1, "pubexp");
    EVP_PKEY *raw = nullptr;
    require(EVP_PKEY_keygen(ctx.get(), &raw) == 1, "keygen");
    RsaKey key;
    // Ownership passes to key before the parameters are read, so a throw from pkey_bn does not
    // leak the key.
    key.pkey.reset(raw);
    key.n = pkey_bn(raw, OSSL_PKEY_PARAM_RSA_N);
    key.e = pkey_bn(raw, OSSL_PKEY_PARAM_RSA_E);
    key.d = pkey_bn(raw, OSSL_PKEY_PARAM_RSA_D);
    key.modulus_len = static_cast<std::size_t>(BN_num_bytes(key.n.get()));
    return key;
}

// Produces 00 01, pad_len bytes of FF, 00 and the payload. The three fixed bytes count towards the
// size: 256 bytes with a 51-byte payload need pad_len 202. No minimum padding is enforced.
Bytes pkcs1_block(std::size_t modulus_len, std::size_t pad_len, const Bytes &payload) {
    if (3 + pad_len + payload.size() != modulus_len) {
        throw std::runtime_error("block does not fill the modulus");
    }
    Bytes block(modulus_len, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[2 + pad_len] = 0x00;
    std::copy(payload.begin(), payload.end(), block.begin() + static_cast<std::ptrdiff_t>(3 + pad_len));
    return block;
}

} // namespace oracle
