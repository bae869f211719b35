// SPDX-License-Identifier: Apache-2.0
// The OpenSSL view of the development keys. Kept apart from the library's headers: OpenSSL
// defines a SHA512_CTX of its own, so keystore_openssl.cpp includes only this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keytest {

// The modulus and public exponent of a PEM private key, as OpenSSL reads them.
struct PublicKey {
    std::vector<uint8_t> modulus;
    uint32_t exponent = 0;
};

PublicKey pem_public_key(const std::string &path);
std::vector<uint8_t> sha512(const std::vector<uint8_t> &data);

} // namespace keytest
