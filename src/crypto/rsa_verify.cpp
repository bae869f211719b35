// SPDX-License-Identifier: Apache-2.0
// RSA signature verification with the PKCS #1 v1.5 signature encoding (block type 1), taking
// either a SHA-512 DigestInfo or the bare digest as the payload. All storage, the decoded
// block included, comes from the big-number pool: no heap, and every record is released on
// every path.
#include "crypto/bignum_pool.hpp"
#include "crypto/rsa_state_lock.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <span>

using namespace cs::bn;

namespace {

// DER DigestInfo prefix of a SHA-512 digest (RFC 8017, 9.2, note 1).
constexpr std::array<uint8_t, 19> kSha512DigestInfo = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                       0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                       0x03, 0x05, 0x00, 0x04, 0x40};
constexpr uint32_t kSha512Length = 64;
constexpr std::size_t kMinBlock = 11;
constexpr std::size_t kMinPadding = 8;

enum : uint32_t { kNotVerified = 0, kDigestInfoForm = 1, kBareDigestForm = 2 };

// Checks the encoded message 00 01 FF..FF 00 T and T against the digest; gives the result.
uint32_t check_block(std::span<const uint8_t> block, std::span<const uint8_t> hash) noexcept {
    if (block.size() < kMinBlock || block[0] != 0x00 || block[1] != 0x01) {
        return kNotVerified;
    }
    const auto padding_end = std::find_if(block.begin() + 2, block.end(), [](uint8_t b) { return b != 0xFF; });
    if (padding_end == block.end() || *padding_end != 0x00 ||
        static_cast<std::size_t>(padding_end - (block.begin() + 2)) < kMinPadding) {
        return kNotVerified;
    }
    std::span<const uint8_t> payload = block.subspan(static_cast<std::size_t>(padding_end - block.begin()) + 1);
    uint32_t form = kBareDigestForm;
    if (hash.size() == kSha512Length && payload.size() == kSha512DigestInfo.size() + kSha512Length &&
        std::equal(kSha512DigestInfo.begin(), kSha512DigestInfo.end(), payload.begin())) {
        payload = payload.subspan(kSha512DigestInfo.size());
        form = kDigestInfoForm;
    }
    if (payload.size() != hash.size() || !std::equal(payload.begin(), payload.end(), hash.begin())) {
        return kNotVerified;
    }
    return form;
}

} // namespace

namespace cs::crypto {

uint32_t signature_verify_locked(const rsa_public_key *key, const uint8_t *hash, uint32_t hash_len, uint8_t *hash_out,
                                 const uint8_t *signature, uint32_t sig_len) noexcept {
    if (key == nullptr || (hash == nullptr && hash_len != 0)) {
        return kNotVerified;
    }
    // The record may sit in any byte buffer: read its header without assuming alignment.
    const auto *key_bytes = reinterpret_cast<const uint8_t *>(key);
    uint32_t pub_exp = 0;
    uint32_t modulus_len = 0;
    std::memcpy(&pub_exp, key_bytes + offsetof(rsa_public_key, pub_exp), sizeof pub_exp);
    std::memcpy(&modulus_len, key_bytes + offsetof(rsa_public_key, modulus_len), sizeof modulus_len);

    Record s{RsaLibBigNumExtractFromUcharVectorBE(sig_len, signature)};
    Record n{RsaLibBigNumExtractFromUcharVectorBE(modulus_len, key_bytes + sizeof(rsa_public_key))};
    Record e{RsaLibBigNumSet(pub_exp)};
    // A signature representative must lie below the modulus.
    if (s != nullptr && n != nullptr && RsaLibBigNumCompare(s.get(), n.get()) >= 0) {
        s.reset();
    }
    Record m{RsaLibBigNumExp(s.get(), e.get(), n.get())};
    if (s != nullptr && e != nullptr) {
        (void)s.release(); // consumed by the exponentiation
    }
    s.reset();
    n.reset();
    e.reset();
    if (m == nullptr) {
        return kNotVerified;
    }

    Record scratch{RsaLibBigNumAlloc(static_cast<int32_t>((modulus_len + 3) / 4))};
    if (scratch == nullptr) {
        return kNotVerified;
    }
    auto *block = reinterpret_cast<uint8_t *>(scratch->n);
    RsaLibBigNumInsertToUcharVectorBE(m.get(), modulus_len, block);
    m.reset();

    const std::span<const uint8_t> expected(hash, hash_len);
    const uint32_t result = check_block(std::span<const uint8_t>(block, modulus_len), expected);
    if (result != kNotVerified && hash_out != nullptr && hash_len != 0) {
        std::memmove(hash_out, hash, hash_len);
    }
    return result;
}

} // namespace cs::crypto

extern "C" {

// key, hash and signature are only read; hash_out (hash_len bytes, or null) receives the digest
// when the signature verifies and is left untouched otherwise. Any thread: the pool is used
// under the RSA state lock.
uint32_t rsalib_signature_verify(const rsa_public_key *key, const uint8_t *hash, uint32_t hash_len,
                                 uint8_t *hash_out, const uint8_t *signature, uint32_t sig_len) {
    const cs::crypto::RsaStateLock hold;
    return cs::crypto::signature_verify_locked(key, hash, hash_len, hash_out, signature, sig_len);
}

} // extern "C"
