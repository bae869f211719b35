// SPDX-License-Identifier: Apache-2.0
// SHA-512 and MD5 against the published test vectors and against OpenSSL, whole and in pieces,
// with both SHA-512 compression functions, and on inputs that end at a guard page.
#include <codesign/codesign.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha512_impl.hpp"
#include "support/guarded_bytes.hpp"
#include "support/random_bytes.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

using cstest::random_bytes;

std::string openssl_hex(const EVP_MD *md, const uint8_t *data, std::size_t len) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned out_len = 0;
    EXPECT_EQ(1, EVP_Digest(data, len, out, &out_len, md, nullptr));
    return hex(out, out_len);
}

// Cuts [0, len) at random places; every piece may be empty.
std::vector<std::size_t> random_pieces(std::size_t len, std::mt19937 &rng) {
    std::vector<std::size_t> pieces;
    std::size_t left = len;
    while (left > 0) {
        const std::size_t n = std::min<std::size_t>(left, rng() % 300);
        pieces.push_back(n);
        left -= n;
    }
    return pieces;
}

// Feeds the pieces of data, one after another, through a digest's init, update and final calls.
template <std::size_t N, class Ctx>
std::string digest_hex(void (*init)(Ctx *), void (*update)(Ctx *, const void *, uint32_t), void (*finish)(uint8_t *, Ctx *),
                       const uint8_t *data, const std::vector<std::size_t> &pieces) {
    Ctx ctx;
    init(&ctx);
    for (std::size_t n : pieces) {
        update(&ctx, data, static_cast<uint32_t>(n));
        data += n;
    }
    uint8_t digest[N];
    finish(digest, &ctx);
    return hex(digest, sizeof digest);
}

using DigestHex = std::string (*)(const uint8_t *, const std::vector<std::size_t> &);

// Every length from 0 to 1024 bytes, starting at each alignment mod 8 in turn, hashed whole and
// three times cut into random pieces, against OpenSSL's digest of the same bytes.
void expect_every_length_matches(const EVP_MD *md, DigestHex digest_hex, uint32_t data_seed, uint32_t piece_seed) {
    const Bytes data = random_bytes(1024 + 8, data_seed);
    std::mt19937 rng(piece_seed);
    for (std::size_t len = 0; len <= 1024; ++len) {
        const uint8_t *start = data.data() + len % 8;
        const std::string expected = openssl_hex(md, start, len);
        ASSERT_EQ(expected, digest_hex(start, {len})) << "length " << len;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(expected, digest_hex(start, random_pieces(len, rng))) << "length " << len << " in pieces";
        }
    }
}

// Lengths at and around every count of whole blocks up to ten, and the length after which the
// padding takes a block of its own: the counts the compression loops treat apart (the vector
// SHA-512 code takes blocks in pairs, its schedule one pair ahead).
std::vector<std::size_t> guard_lengths(std::size_t block, std::size_t length_field) {
    std::vector<std::size_t> out = {0, 1, block - length_field - 1, block - length_field};
    for (std::size_t blocks = 1; blocks <= 10; ++blocks) {
        for (const std::size_t n : {blocks * block - 1, blocks * block, blocks * block + 1}) out.push_back(n);
    }
    return out;
}

// Each of those lengths copied flush against a guard page (a read past the input faults),
// hashed whole and with its first byte(s) in a call of their own, against OpenSSL's digest.
void expect_digests_stop_at_a_guard_page(const EVP_MD *md, DigestHex digest_hex, std::size_t block,
                                         std::size_t length_field, uint32_t seed) {
    const Bytes source = random_bytes(10 * block + 1, seed);
    for (const std::size_t len : guard_lengths(block, length_field)) {
        const cstest::GuardedBytes input(source.data(), len);
        const std::string expected = openssl_hex(md, input.data(), len);
        for (const std::size_t head : {std::size_t{0}, std::size_t{1}, block - 1}) {
            if (head > len) continue;
            EXPECT_EQ(expected, digest_hex(input.data(), {head, len - head})) << len << " bytes, " << head << " first";
        }
    }
}

// ---- SHA-512 ----

enum class Path { portable, vector };

void PrintTo(Path path, std::ostream *os) { *os << (path == Path::portable ? "portable" : "vector"); }

std::string sha512_hex(const uint8_t *data, const std::vector<std::size_t> &pieces) {
    return digest_hex<SHA512_DIGEST_LENGTH_BYTES>(SHA512Init, SHA512Update, SHA512Final, data, pieces);
}

std::string sha512_hex(const Bytes &data) { return sha512_hex(data.data(), {data.size()}); }

class Sha512 : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() == Path::vector && !cs::sha512::vector_supported()) {
            GTEST_SKIP() << "this CPU cannot run the CPU-specific compression";
        }
        cs::sha512::force_portable(GetParam() == Path::portable);
    }
    void TearDown() override { cs::sha512::force_portable(false); }
};

TEST_P(Sha512, PublishedExamples) {
    struct Case {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
             "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        // 112 bytes: the length field no longer fits, padding takes a second block.
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {std::string(1000000, 'a'), "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
                                    "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Case &c : cases) {
        const Bytes message(c.message.begin(), c.message.end());
        EXPECT_EQ(c.digest, sha512_hex(message)) << "length " << message.size();
    }
}

// Covers the padding boundaries (111 and 112 bytes: the length field fits in the last block or
// moves to an extra one; 127 and 128: the 0x80 byte ends a block or starts the next), odd and
// even block counts for the paired compression, and unaligned input.
TEST_P(Sha512, EveryLengthUpTo1024MatchesOpenSsl) {
    expect_every_length_matches(EVP_sha512(), sha512_hex, 1, 2);
}

TEST_P(Sha512, EveryBlockCountStopsAtAGuardPage) {
    expect_digests_stop_at_a_guard_page(EVP_sha512(), sha512_hex, 128, 16, 71);
}

TEST_P(Sha512, SplitAcrossCallsGivesTheSameDigest) {
    const Bytes data = random_bytes(300, 3);
    const std::string whole = sha512_hex(data);
    EXPECT_EQ(openssl_hex(EVP_sha512(), data.data(), data.size()), whole);
    EXPECT_EQ(whole, sha512_hex(data.data(), {1, 127, 128, 44}));
    EXPECT_EQ(whole, sha512_hex(data.data(), {0, 128, 0, 172, 0}));

    const Bytes large = random_bytes(3 * 65536 + 1000, 4);
    const std::string expected = openssl_hex(EVP_sha512(), large.data(), large.size());
    EXPECT_EQ(expected, sha512_hex(large));
    EXPECT_EQ(expected, sha512_hex(large.data(), {65536, 65536, 65536, 1000}));
    EXPECT_EQ(expected, sha512_hex(large.data(), {129, 65536 - 129, 2 * 65536 + 999, 1}));
}

// However the input is cut, Update leaves the same context: the state, the bit count, the fill
// and the block buffer, which holds the remaining bytes over the last whole block absorbed.
TEST_P(Sha512, ContextAfterUpdateDoesNotDependOnTheCuts) {
    const Bytes data = random_bytes(1100, 5);
    std::mt19937 rng(6);
    for (std::size_t len : {1, 127, 128, 129, 255, 256, 300, 640, 1024, 1100}) {
        SHA512_CTX bytewise;
        SHA512Init(&bytewise);
        for (std::size_t i = 0; i < len; ++i) SHA512Update(&bytewise, data.data() + i, 1);

        for (int round = 0; round < 4; ++round) {
            SHA512_CTX ctx;
            std::memset(&ctx, 0x5a, sizeof ctx);
            SHA512Init(&ctx);
            const uint8_t *p = data.data();
            for (std::size_t n : round == 0 ? std::vector<std::size_t>{len} : random_pieces(len, rng)) {
                SHA512Update(&ctx, p, static_cast<uint32_t>(n));
                p += n;
            }
            ASSERT_EQ(0, std::memcmp(bytewise.state, ctx.state, sizeof ctx.state)) << "length " << len;
            ASSERT_EQ(8 * len, ctx.bit_count);
            ASSERT_EQ(bytewise.bit_count, ctx.bit_count);
            ASSERT_EQ(len % 128, ctx.fill);
            const std::size_t valid = len < 128 ? len : 128;
            ASSERT_EQ(hex(bytewise.block, valid), hex(ctx.block, valid)) << "length " << len;
        }
    }
}

TEST_P(Sha512, FinalLeavesTheFinalHashValueInTheContext) {
    const Bytes data = random_bytes(200, 7);
    SHA512_CTX ctx;
    SHA512Init(&ctx);
    SHA512Update(&ctx, data.data(), 200);
    uint8_t digest[SHA512_DIGEST_LENGTH_BYTES];
    SHA512Final(digest, &ctx);
    EXPECT_EQ(1600u, ctx.bit_count);
    for (int i = 0; i < 8; ++i) {
        uint64_t word = 0;
        for (int j = 0; j < 8; ++j) word = (word << 8) | digest[8 * i + j];
        EXPECT_EQ(word, ctx.state[i]) << "word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha512, ::testing::Values(Path::portable, Path::vector),
                         [](const auto &info) { return info.param == Path::portable ? "Portable" : "Vector"; });

// Both compression functions called directly on many blocks at once, from every alignment.
TEST(Sha512Compress, VectorAndPortableAgreeOnLongRuns) {
    if (!cs::sha512::vector_supported()) GTEST_SKIP() << "this CPU cannot run the CPU-specific compression";
#if defined(CODESIGN_SHA512_VECTOR)
    const Bytes data = random_bytes(17 * 128 + 16, 8);
    for (std::size_t blocks = 1; blocks <= 17; ++blocks) {
        for (std::size_t offset : {0, 1, 8, 15}) {
            uint64_t portable[8], vector[8];
            std::memcpy(portable, cs::sha512::initial_state, sizeof portable);
            std::memcpy(vector, cs::sha512::initial_state, sizeof vector);
            cs::sha512::compress_portable(portable, data.data() + offset, blocks);
            cs::sha512::compress_vector(vector, data.data() + offset, blocks);
            ASSERT_EQ(0, std::memcmp(portable, vector, sizeof portable)) << blocks << " blocks at +" << offset;
        }
    }
#endif
}

// Both compression functions on 1 to 10 blocks that end at a guard page.
TEST(Sha512Compress, EveryBlockCountEndsAtAGuardPage) {
    const Bytes source = random_bytes(10 * 128, 72);
    for (std::size_t blocks = 1; blocks <= 10; ++blocks) {
        const cstest::GuardedBytes input(source.data(), blocks * 128);
        uint64_t portable[8];
        std::memcpy(portable, cs::sha512::initial_state, sizeof portable);
        cs::sha512::compress_portable(portable, input.data(), blocks);
#if defined(CODESIGN_SHA512_VECTOR)
        if (cs::sha512::vector_supported()) {
            uint64_t vector[8];
            std::memcpy(vector, cs::sha512::initial_state, sizeof vector);
            cs::sha512::compress_vector(vector, input.data(), blocks);
            EXPECT_EQ(0, std::memcmp(portable, vector, sizeof portable)) << blocks << " blocks";
        }
#endif
    }
}

// ---- MD5 ----

std::string md5_hex(const uint8_t *data, const std::vector<std::size_t> &pieces) {
    return digest_hex<MD5_DIGEST_LENGTH_BYTES>(cs_MD5Init, cs_MD5Update, cs_MD5Final, data, pieces);
}

TEST(Md5, TestSuiteOfTheStandard) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        const char *message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case &c : cases) {
        const auto *p = reinterpret_cast<const uint8_t *>(c.message);
        EXPECT_EQ(c.digest, md5_hex(p, {std::strlen(c.message)})) << '"' << c.message << '"';
    }
}

// Covers the padding boundaries (55 and 56 bytes mod 64), pieces that complete a pending block
// and whole blocks taken straight from unaligned input.
TEST(Md5, EveryLengthUpTo1024MatchesOpenSsl) {
    ASSERT_NO_FATAL_FAILURE(expect_every_length_matches(EVP_md5(), md5_hex, 9, 10));
    const Bytes large = random_bytes(3 * 65536 + 1000, 11);
    const std::string expected = openssl_hex(EVP_md5(), large.data(), large.size());
    EXPECT_EQ(expected, md5_hex(large.data(), {large.size()}));
    EXPECT_EQ(expected, md5_hex(large.data(), {65537, 65535, 65536, 1000}));
}

TEST(Md5, EveryBlockCountStopsAtAGuardPage) { expect_digests_stop_at_a_guard_page(EVP_md5(), md5_hex, 64, 8, 73); }

TEST(Md5, FinalClearsTheWholeContext) {
    const Bytes data = random_bytes(200, 12);
    const cs_MD5_CTX zero{};
    for (std::size_t len : {0, 3, 55, 56, 64, 200}) {
        cs_MD5_CTX ctx;
        std::memset(&ctx, 0xa5, sizeof ctx);
        cs_MD5Init(&ctx);
        cs_MD5Update(&ctx, data.data(), static_cast<uint32_t>(len));
        uint8_t digest[MD5_DIGEST_LENGTH_BYTES];
        cs_MD5Final(digest, &ctx);
        EXPECT_EQ(0, std::memcmp(&zero, &ctx, sizeof ctx)) << "length " << len;
        EXPECT_EQ(openssl_hex(EVP_md5(), data.data(), len), hex(digest, sizeof digest));
    }
}

// The bit count is 64 bits in two words: a low word that wraps carries into the high word.
TEST(Md5, BitCountCarriesIntoTheHighWord) {
    const Bytes data = random_bytes(192, 13);
    cs_MD5_CTX ctx;
    cs_MD5Init(&ctx);
    ctx.count[0] = 0xFFFFFE00; // as if 2^29 - 64 bytes had been absorbed
    cs_MD5Update(&ctx, data.data(), 128);
    EXPECT_EQ(0x200u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
    cs_MD5Update(&ctx, data.data() + 128, 64);
    EXPECT_EQ(0x400u, ctx.count[0]);
    EXPECT_EQ(1u, ctx.count[1]);
}

} // namespace
