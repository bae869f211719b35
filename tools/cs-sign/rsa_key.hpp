// SPDX-License-Identifier: Apache-2.0
// RSA keys through OpenSSL: loading PEM files (private or public), generating keys, writing
// private keys as PEM, the raw modulus and exponent, PKCS #1 v1.5 signatures over a digest and
// SHA-512.
#pragma once

#include "bytes.hpp"

#include <memory>
#include <string>
#include <vector>

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace cssign {

// How the PKCS #1 v1.5 block carries the digest: the SHA-512 DigestInfo encoding, or the bare
// digest with nothing around it. The verifier accepts both.
enum class SignaturePayload { DigestInfo, Bare };

SignaturePayload parse_payload(const std::string &text);

// The name of a PEM file without its folder and its ".pem" ending ("keys/acme.pem": "acme").
std::string pem_file_stem(const std::string &path);

class RsaKey {
public:
    // Reads a PEM file holding an RSA private key, a public key (SubjectPublicKeyInfo) or a
    // PKCS #1 RSAPublicKey. Text before the BEGIN line (a comment block) is ignored, except that
    // a comment block naming a DEVELOPMENT KEY marks the key as one.
    static RsaKey load(const std::string &path);
    static RsaKey generate(unsigned bits, uint64_t exponent);

    [[nodiscard]] bool has_private() const { return private_; }
    [[nodiscard]] size_t size_bytes() const; // modulus length in bytes
    [[nodiscard]] unsigned bits() const;
    [[nodiscard]] Bytes modulus() const;     // big-endian, size_bytes() long
    [[nodiscard]] uint64_t exponent() const;

    // The signature of a digest, size_bytes() long. Needs the private key.
    [[nodiscard]] Bytes sign_digest(const Bytes &digest, SignaturePayload payload) const;

    // The private key as unencrypted PKCS #8 PEM, with `comment` lines (each prefixed "# ")
    // before the BEGIN line.
    [[nodiscard]] std::string private_pem(const std::vector<std::string> &comment) const;
    [[nodiscard]] std::string public_pem() const;

    [[nodiscard]] const std::string &origin() const { return origin_; }
    // The file's comment block (the text before its BEGIN line) marks it as a development key.
    [[nodiscard]] bool development() const { return development_; }
    // SHA-256 of the public key's DER SubjectPublicKeyInfo, in hexadecimal (what
    // `openssl pkey -pubout -outform DER | sha256sum` prints for the same key).
    [[nodiscard]] std::string fingerprint() const;

private:
    struct Free {
        void operator()(evp_pkey_st *key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key_;
    bool private_ = false;
    bool development_ = false;
    std::string origin_;
};

Bytes sha512(std::span<const uint8_t> data);

// Incremental SHA-512 over several pieces.
class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512 &other); // the state so far, to go on from it separately
    Sha512 &operator=(const Sha512 &) = delete;
    void update(std::span<const uint8_t> data);
    Bytes finish();

private:
    evp_md_ctx_st *ctx_;
};

} // namespace cssign
