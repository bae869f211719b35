// SPDX-License-Identifier: Apache-2.0
// RSA signature verification against its rule, with OpenSSL's BIGNUM for the public-key
// operation: a signature representative s must lie below the modulus n (RFC 8017, RSAVP1); the
// encoded message is s^e mod n written as modulus_len bytes, which must be 00 01, at least
// eight FF bytes, 00, then either the SHA-512 DigestInfo prefix and the digest (result 1, for
// 64-byte digests) or the bare digest (result 2); anything else is 0. With the exponent forced
// to 1 the message is the signature itself, so the input spells out the padding.
//
// Input (big-endian): flags (bit 0: exponent 1), the exponent, the modulus length and modulus,
// the digest length and digest, then the signature.
#include "openssl_bn.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::array<uint8_t, 19> kSha512DigestInfo = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                       0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

using fuzz::Bn;

// The result the rule gives for an encoded message.
uint32_t expected_result(const std::vector<uint8_t> &em, std::span<const uint8_t> digest) {
    if (em.size() < 11 || em[0] != 0x00 || em[1] != 0x01) {
        return 0;
    }
    size_t i = 2;
    while (i < em.size() && em[i] == 0xFF) {
        ++i;
    }
    if (i - 2 < 8 || i == em.size() || em[i] != 0x00) {
        return 0;
    }
    const std::span<const uint8_t> payload(em.data() + i + 1, em.size() - i - 1);
    std::span<const uint8_t> candidate = payload;
    uint32_t code = 2;
    if (digest.size() == 64 && payload.size() == kSha512DigestInfo.size() + 64 &&
        std::equal(kSha512DigestInfo.begin(), kSha512DigestInfo.end(), payload.begin())) {
        candidate = payload.subspan(kSha512DigestInfo.size());
        code = 1;
    }
    return candidate.size() == digest.size() && std::equal(candidate.begin(), candidate.end(), digest.begin()) ? code
                                                                                                               : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    uint32_t exponent = in.u32();
    if ((flags & 1) != 0) {
        exponent = 1;
    }
    const std::span<const uint8_t> modulus = in.take(in.u16() % 600);
    const std::span<const uint8_t> digest_bytes = in.take(in.u8());
    const std::span<const uint8_t> signature_bytes = in.rest();

    std::vector<uint8_t> key_bytes(sizeof(rsa_public_key) + modulus.size());
    auto *key = reinterpret_cast<rsa_public_key *>(key_bytes.data());
    key->pub_exp = exponent;
    key->modulus_len = static_cast<uint32_t>(modulus.size());
    std::copy(modulus.begin(), modulus.end(), key_bytes.begin() + sizeof(rsa_public_key));
    const std::vector<uint8_t> digest(digest_bytes.begin(), digest_bytes.end());
    const std::vector<uint8_t> signature(signature_bytes.begin(), signature_bytes.end());
    std::vector<uint8_t> digest_out(digest.size() + 1, 0xA5);
    const uint32_t result = rsalib_signature_verify(key, fuzz::bytes_of(digest), static_cast<uint32_t>(digest.size()),
                                                    digest_out.data(), fuzz::bytes_of(signature),
                                                    static_cast<uint32_t>(signature.size()));
    if (RsaLibCountBigNumInUse != 0) {
        fuzz::fail("big-number records left in use");
    }
    if (digest_out.back() != 0xA5) {
        fuzz::fail("digest output written past its length");
    }
    const bool copied = std::equal(digest.begin(), digest.end(), digest_out.begin());
    const bool untouched = std::all_of(digest_out.begin(), digest_out.end(), [](uint8_t b) { return b == 0xA5; });
    if (result != 0 ? !copied : !untouched) {
        fuzz::fail("digest output does not follow the result");
    }

    // The rule is exact where the big numbers have room: a modulus of 11 to 256 bytes with a
    // non-zero value, a signature below 2^2048, an exponent of at least 1.
    const Bn n = fuzz::bn_from_bytes(modulus);
    const Bn s = fuzz::bn_from_bytes(signature);
    if (modulus.size() < 11 || modulus.size() > 256 || BN_is_zero(n.get()) || BN_num_bytes(s.get()) > 256 ||
        exponent == 0) {
        if (result != 0 && (modulus.size() < 11 || modulus.size() > 516 || exponent == 0)) {
            fuzz::fail("verified with a modulus length or exponent that cannot verify");
        }
        return 0;
    }
    if (BN_cmp(s.get(), n.get()) >= 0) {
        if (result != 0) {
            fuzz::fail("verified a signature representative not below the modulus");
        }
        return 0;
    }
    const Bn m = fuzz::new_bn();
    if (exponent == 1) {
        BN_copy(m.get(), s.get());
    } else {
        BN_mod_exp(m.get(), s.get(), fuzz::bn_from_word(exponent).get(), n.get(), fuzz::bn_ctx());
    }
    // Written as modulus_len bytes: the value modulo 256^modulus_len.
    const auto width = static_cast<size_t>(std::max(BN_num_bytes(m.get()), static_cast<int>(modulus.size())));
    std::vector<uint8_t> wide(width);
    BN_bn2binpad(m.get(), wide.data(), static_cast<int>(width));
    const std::vector<uint8_t> em(wide.end() - static_cast<std::ptrdiff_t>(modulus.size()), wide.end());
    if (result != expected_result(em, digest)) {
        std::fprintf(stderr, "result %u, expected %u\n", result, expected_result(em, digest));
        fuzz::fail("RSA verification result differs from its rule");
    }
    return 0;
}
