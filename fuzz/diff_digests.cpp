// SPDX-License-Identifier: Apache-2.0
// SHA-512 and MD5 against OpenSSL. The input is both the message and the way it is fed: each
// piece starts with a length byte (0xFF: the rest of the input) followed by that many message
// bytes; our digests absorb piece by piece, OpenSSL digests the whole message in one call. The
// first byte chooses the SHA-512 compression (bit 0: the portable one, else the one this
// processor gets). Any difference traps.
#include "fuzz_support.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/sha512_impl.hpp"

namespace {

void openssl_digest(const EVP_MD *md, const std::vector<uint8_t> &message, uint8_t *out) {
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), out, &length, md, nullptr) != 1) {
        fuzz::fail("OpenSSL digest failed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::InputReader in(data, size);
    cs::sha512::force_portable((in.u8() & 1) != 0);

    SHA512_CTX sha;
    cs_MD5_CTX md5;
    SHA512Init(&sha);
    cs_MD5Init(&md5);
    std::vector<uint8_t> message;
    while (!in.rest().empty()) {
        const uint8_t length_byte = in.u8();
        const std::span<const uint8_t> bytes = in.take(length_byte == 0xFF ? in.rest().size() : length_byte);
        // Each piece is absorbed from a copy of exactly its size, so a read past it is caught.
        const std::vector<uint8_t> piece(bytes.begin(), bytes.end());
        SHA512Update(&sha, piece.data(), static_cast<uint32_t>(piece.size()));
        cs_MD5Update(&md5, piece.data(), static_cast<uint32_t>(piece.size()));
        message.insert(message.end(), piece.begin(), piece.end());
    }

    uint8_t ours[SHA512_DIGEST_LENGTH_BYTES];
    uint8_t theirs[EVP_MAX_MD_SIZE];
    SHA512Final(ours, &sha);
    openssl_digest(EVP_sha512(), message, theirs);
    if (std::memcmp(ours, theirs, sizeof ours) != 0) {
        fuzz::fail("SHA-512 differs from OpenSSL");
    }

    uint8_t ours_md5[MD5_DIGEST_LENGTH_BYTES];
    cs_MD5Final(ours_md5, &md5);
    openssl_digest(EVP_md5(), message, theirs);
    if (std::memcmp(ours_md5, theirs, sizeof ours_md5) != 0) {
        fuzz::fail("MD5 differs from OpenSSL");
    }
    // The final call leaves the MD5 context cleared.
    const cs_MD5_CTX cleared{};
    if (std::memcmp(&md5, &cleared, sizeof md5) != 0) {
        fuzz::fail("MD5 context not cleared by the final call");
    }
    return 0;
}
