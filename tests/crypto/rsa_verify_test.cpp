// SPDX-License-Identifier: Apache-2.0
// RSA signature verification against signatures made by OpenSSL.
#include "oracle.hpp"
#include "pool_fixture.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace {

using oracle::Bytes;

// Keys are generated once per test program.
class RsaVerifyTest : public cstest::PoolTest {
protected:
    // The first two moduli have 256 bytes; the third has 257, one more, for the test of keys
    // beyond the limits.
    static void SetUpTestSuite() {
        key_65537 = std::make_unique<oracle::RsaKey>(oracle::generate_rsa(2048, 65537));
        key_3 = std::make_unique<oracle::RsaKey>(oracle::generate_rsa(2048, 3));
        key_2056 = std::make_unique<oracle::RsaKey>(oracle::generate_rsa(2056, 65537));
    }
    // The pointers are static, so without these resets the keys would be freed during static
    // destruction, when OpenSSL's own exit handler may already have run.
    static void TearDownTestSuite() {
        key_65537.reset();
        key_3.reset();
        key_2056.reset();
    }

    // Verifies and checks that the pool is as it was before the call.
    static uint32_t verify(const oracle::RsaKey &key, const Bytes &hash, const Bytes &signature,
                           uint8_t *hash_out = nullptr) {
        const Bytes record = key.public_record();
        // Compared with the count before the call rather than with zero, because PoolExhaustion
        // verifies while it holds records of its own.
        const int32_t before = RsaLibCountBigNumInUse;
        const uint32_t result =
            rsalib_signature_verify(reinterpret_cast<const rsa_public_key *>(record.data()), hash.data(),
                                    static_cast<uint32_t>(hash.size()), hash_out, signature.data(),
                                    static_cast<uint32_t>(signature.size()));
        EXPECT_EQ(before, RsaLibCountBigNumInUse) << "records left in use";
        return result;
    }

    static std::unique_ptr<oracle::RsaKey> key_65537, key_3, key_2056;
};

std::unique_ptr<oracle::RsaKey> RsaVerifyTest::key_65537;
std::unique_ptr<oracle::RsaKey> RsaVerifyTest::key_3;
std::unique_ptr<oracle::RsaKey> RsaVerifyTest::key_2056;

// A result of 1 stands for a payload with a DigestInfo, 2 for the bare digest and 0 for refusal.
// Both forms are tried with a large and a small public exponent.
TEST_F(RsaVerifyTest, OpensslSignaturesVerifyInBothPayloadForms) {
    for (const oracle::RsaKey *key : {key_65537.get(), key_3.get()}) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE("e = " + std::to_string(BN_get_word(key->e.get())));
            const Bytes digest = oracle::random_bytes(64);
            struct Form {
                const EVP_MD *md;
                uint32_t expected;
            };
            for (const Form form : {Form{EVP_sha512(), 1}, Form{nullptr, 2}}) {
                const Bytes signature = key->sign(form.md, digest);
                // One guard byte on each side of the 64-byte output: the checks below show that
                // exactly the digest is written, between them.
                Bytes out(66, 0xAA);
                // Zeroes the counters, so that MaxBigNumInUse below is the peak of this
                // verification and not of an earlier one. The peak has to be read before the next
                // call to verify.
                init_all_globals();
                EXPECT_EQ(form.expected, verify(*key, digest, signature, out.data() + 1));
                EXPECT_EQ(digest, Bytes(out.begin() + 1, out.end() - 1));
                EXPECT_EQ(0xAA, out.front());
                EXPECT_EQ(0xAA, out.back());
                EXPECT_EQ(6, MaxBigNumInUse) << "peak of one 2048-bit verification";

                Bytes other = digest;
                // Trials 0 to 3 change bytes 0, 13, 26 and 39, so the comparison is tested at
                // several places in the digest.
                other[static_cast<std::size_t>(trial) * 13] ^= 0x01;
                Bytes untouched(64, 0x5A);
                EXPECT_EQ(0u, verify(*key, other, signature, untouched.data()));
                EXPECT_EQ(Bytes(64, 0x5A), untouched) << "hash_out is only written on success";
            }
        }
    }
}

// Hand-made encoded messages, signed with the raw private operation.
TEST_F(RsaVerifyTest, PaddingRules) {
    const oracle::RsaKey &key = *key_65537;
    const std::size_t len = key.modulus_len;
    const Bytes digest = oracle::random_bytes(64);
    Bytes last_byte_differs = digest;
    last_byte_differs.back() ^= 0x80;
    // Both prefixes are 19 bytes long, which gives the payload sizes used below: 19 + 32 = 51 and
    // 19 + 64 = 83.
    const Bytes sha256_prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48,
                                 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    const Bytes sha512_prefix = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    const Bytes digest32(digest.begin(), digest.begin() + 32);
    auto concat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // With a 256-byte modulus this payload has 246 bytes and leaves room for 7 bytes of padding (3
    // + 7 + 246). The next one drops a byte and leaves room for 8, so the two cases sit on either
    // side of the minimum padding.
    const Bytes long_payload_7 = oracle::random_bytes(len - 10);
    const Bytes long_payload_8(long_payload_7.begin() + 1, long_payload_7.end());

    struct Case {
        const char *name;
        Bytes block;
        Bytes hash;
        uint32_t expected;
    };
    // After 00 01 the padding runs to the last byte, so there is no separator and no payload. The
    // empty hash keeps the case apart from "empty payload", which has a separator and verifies.
    Bytes all_ff(len, 0xFF);
    all_ff[0] = 0x00;
    all_ff[1] = 0x01;
    Bytes bad_separator = oracle::pkcs1_block(len, len - 3 - 64, digest);
    // The separator is at 2 + 189 = 191, which is len - 65, just before the 64-byte digest.
    bad_separator[len - 65] = 0x01;
    Bytes block_type_2 = oracle::pkcs1_block(len, len - 3 - 64, digest);
    block_type_2[1] = 0x02;
    Bytes leading_one = oracle::pkcs1_block(len, len - 3 - 64, digest);
    // The block is still below the modulus, whose first byte is at least 0x80 at 2048 bits. The
    // verifier therefore recovers it unchanged and has to refuse the 01 itself.
    leading_one[0] = 0x01;
    // The pad length is whatever fills the modulus: len - 3 less the payload size. The last case
    // pairs a complete SHA-512 payload of 83 bytes with a 32-byte hash, so neither form can match.
    const Case cases[] = {
        {"bare digest", oracle::pkcs1_block(len, len - 3 - 64, digest), digest, 2},
        {"DigestInfo", oracle::pkcs1_block(len, len - 3 - 83, concat(sha512_prefix, digest)), digest, 1},
        {"8 bytes of padding", oracle::pkcs1_block(len, 8, long_payload_8), long_payload_8, 2},
        {"7 bytes of padding", oracle::pkcs1_block(len, 7, long_payload_7), long_payload_7, 0},
        {"empty payload", oracle::pkcs1_block(len, len - 3, {}), {}, 2},
        {"padding to the end", all_ff, {}, 0},
        {"separator is not zero", bad_separator, digest, 0},
        {"block type 2", block_type_2, digest, 0},
        {"first byte not zero", leading_one, digest, 0},
        {"last byte differs", oracle::pkcs1_block(len, len - 3 - 64, last_byte_differs), digest, 0},
        {"SHA-256 DigestInfo", oracle::pkcs1_block(len, len - 3 - 51, concat(sha256_prefix, digest32)), digest32, 0},
        {"SHA-256 digest bare", oracle::pkcs1_block(len, len - 3 - 32, digest32), digest32, 2},
        {"SHA-512 DigestInfo with a 32-byte hash", oracle::pkcs1_block(len, len - 3 - 83, concat(sha512_prefix, digest)),
         digest32, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, verify(key, c.hash, key.raw_sign(c.block))) << c.name;
    }
    // A SHA-256 DigestInfo signed by OpenSSL is refused with its 32-byte digest.
    EXPECT_EQ(0u, verify(key, digest32, key.sign(EVP_sha256(), digest32)));
}

// A DigestInfo that differs from the SHA-512 one in any single byte is not a DigestInfo: the
// payload is then 83 bytes against a 64-byte hash, and nothing verifies.
TEST_F(RsaVerifyTest, DigestInfoPrefixWithAnyByteChanged) {
    const oracle::RsaKey &key = *key_65537;
    const std::size_t len = key.modulus_len;
    const Bytes digest = oracle::random_bytes(64);
    const Bytes prefix = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                          0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    const auto signed_with = [&](const Bytes &info) {
        Bytes payload = info;
        payload.insert(payload.end(), digest.begin(), digest.end());
        // The padding fills what is left, 256 - 3 - 83 = 170 bytes, so the blocks made here differ
        // in the prefix alone.
        return key.raw_sign(oracle::pkcs1_block(len, len - 3 - payload.size(), payload));
    };
    // The unchanged prefix has to verify first; otherwise the refusals below could come from a
    // badly built block.
    ASSERT_EQ(1u, verify(key, digest, signed_with(prefix)));
    // The lowest bit (0x40 becomes 0x41, 0x30 becomes 0x31), and every bit at once.
    for (const uint8_t flip : {0x01, 0xFF}) {
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            Bytes changed = prefix;
            changed[i] ^= flip;
            // A refused signature must leave the caller's buffer as it was, which the fill value
            // makes visible.
            Bytes untouched(64, 0x5A);
            EXPECT_EQ(0u, verify(key, digest, signed_with(changed), untouched.data()))
                << "byte " << i << " of the prefix is 0x" << std::hex << int{changed[i]};
            EXPECT_EQ(Bytes(64, 0x5A), untouched);
        }
    }
}

TEST_F(RsaVerifyTest, SignatureEncodingAndRange) {
    const oracle::RsaKey &key = *key_65537;
    const Bytes digest = oracle::random_bytes(64);
    const Bytes signature = key.sign(EVP_sha512(), digest);
    // Leading zeros leave the number unchanged: these 260 bytes have the value of the 256 signed
    // ones and must verify as well.
    Bytes padded(4, 0x00);
    padded.insert(padded.end(), signature.begin(), signature.end());

    // s + n is congruent to s: it would verify if values at or above the modulus were accepted.
    oracle::Bn s = oracle::bn_from_bytes(signature);
    // As s is below n, the sum is below 2n and takes at most 257 bytes. The padded case is longer
    // and accepted, so the sum must be refused for its value, not for its length.
    oracle::Bn s_plus_n(BN_new());
    BN_add(s_plus_n.get(), s.get(), key.n.get());

    struct Case {
        const char *name;
        Bytes signature;
        uint32_t expected;
    };
    // The sum and the modulus are encoded at their minimal length, with no padding added.
    const Case cases[] = {
        {"as signed", signature, 1},
        {"four leading zero bytes", padded, 1},
        {"signature plus modulus", oracle::bn_bytes(s_plus_n.get()), 0},
        {"the modulus itself", oracle::bn_bytes(key.n.get()), 0},
        {"longer than 516 bytes", Bytes(517, 0x00), 0},
        {"empty", {}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, verify(key, digest, c.signature)) << c.name;
    }
}

TEST_F(RsaVerifyTest, KeysBeyondTheLimits) {
    const Bytes digest = oracle::random_bytes(64);
    // 2,056 bits exceed what the exponentiation can square.
    EXPECT_EQ(0u, verify(*key_2056, digest, key_2056->sign(EVP_sha512(), digest)));

    // A modulus shorter than an encoded message can be, and a zero modulus.
    const Bytes signature = key_65537->sign(nullptr, digest);
    struct Case {
        const char *name;
        // Stored apart from the bytes, as it goes into the record's length field.
        uint32_t modulus_len;
        Bytes modulus;
    };
    const Case cases[] = {
        {"ten-byte modulus", 10, Bytes(10, 0xFF)},
        {"zero modulus", 256, Bytes(256, 0x00)},
        {"no modulus", 0, {}},
    };
    for (const Case &c : cases) {
        // The record is put together by hand in the layout of RsaKey::public_record, because these
        // moduli belong to no real key. Without a modulus it is just the 8-byte header.
        Bytes record(8 + c.modulus.size());
        const uint32_t exponent = 65537;
        std::memcpy(record.data(), &exponent, 4);
        std::memcpy(record.data() + 4, &c.modulus_len, 4);
        std::copy(c.modulus.begin(), c.modulus.end(), record.begin() + 8);
        // The value 2 is below the ten-byte modulus, so in that case the signature's range is no
        // reason for refusal.
        const Bytes small_signature(1, 0x02);
        EXPECT_EQ(0u, rsalib_signature_verify(reinterpret_cast<const rsa_public_key *>(record.data()), digest.data(),
                                              64, nullptr, small_signature.data(), 1))
            << c.name;
        // No records are held by this test, so the count must be back at zero after each refusal.
        EXPECT_EQ(0, RsaLibCountBigNumInUse) << c.name;
    }
}

// With k records already taken, verification needs six and fails cleanly without them.
TEST_F(RsaVerifyTest, PoolExhaustion) {
    const oracle::RsaKey &key = *key_65537;
    const Bytes digest = oracle::random_bytes(64);
    const Bytes signature = key.sign(EVP_sha512(), digest);
    // Success with one record held and failure with two puts the limit at seven records: 1 + 6
    // still fits, 2 + 6 does not. The loop runs on to seven held, when nothing is left for the
    // verification.
    for (int held = 0; held <= 7; ++held) {
        std::vector<RsaLibBigNum *> blockers;
        // A number of zero digits still occupies a record, which is all that is needed to block
        // it.
        for (int i = 0; i < held; ++i) blockers.push_back(RsaLibBigNumAlloc(0));
        Bytes out(64, 0x5A);
        // With two to six records held the pool runs out partway. The count check inside verify
        // then shows that the records taken up to that point were given back.
        const uint32_t result = verify(key, digest, signature, out.data());
        EXPECT_EQ(held <= 1 ? 1u : 0u, result) << held << " records held";
        EXPECT_EQ(held <= 1 ? digest : Bytes(64, 0x5A), out) << held << " records held";
        // The next round must start with an empty pool, and TearDown expects no record in use.
        for (RsaLibBigNum *b : blockers) RsaLibBigNumFree(b);
    }
}

} // namespace
