// SPDX-License-Identifier: Apache-2.0
// The OpenSSL side of the key storage fixtures; see the header for why it stands apart.
#include "keys/keystore_openssl.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace keytest {

using Bytes = std::vector<uint8_t>;

// Throws std::runtime_error if the file cannot be opened or holds no readable private key. The key
// has to be RSA, since the RSA modulus and exponent are what it extracts.
PublicKey pem_public_key(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr) throw std::runtime_error("cannot open " + path);
    EVP_PKEY *pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    // Closed before the result is checked, so the throw below does not leak the file.
    std::fclose(file);
    if (pkey == nullptr) throw std::runtime_error("not a private key: " + path);
    // Starting from null makes OpenSSL allocate both numbers, which are freed below.
    BIGNUM *n = nullptr;
    BIGNUM *e = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    PublicKey key;
    // The modulus is stored big-endian without leading zero bytes.
    key.modulus.resize(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, key.modulus.data());
    key.exponent = static_cast<uint32_t>(BN_get_word(e));
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pkey);
    return key;
}

Bytes sha512(const Bytes &data) {
    // Starts at the largest digest size and is cut to the length OpenSSL reports.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha512(), nullptr);
    digest.resize(length);
    return digest;
}

} // namespace keytest
