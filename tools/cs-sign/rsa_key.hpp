// SPDX-License-Identifier: Apache-2.0
// RSA keys through OpenSSL: loading PEM files (private or public), generating keys, writing
// private keys as PEM, the raw modulus and exponent, PKCS #1 v1.5 signatures over a digest and
// SHA-512. A key may sign elsewhere (a token, a signing helper): then only its public half is
// held here and its signatures come from an ExternalSigner.
#pragma once

#include "bytes.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace cssign {

// How the PKCS #1 v1.5 block carries the digest: the SHA-512 DigestInfo encoding, or the bare
// digest with nothing around it. The verifier accepts both.
enum class SignaturePayload { DigestInfo, Bare };

SignaturePayload parse_payload(const std::string &text);

// The bytes a PKCS #1 v1.5 signature of `digest` carries: the SHA-512 DigestInfo, or the digest.
Bytes signature_payload(const Bytes &digest, SignaturePayload payload);

// The name of a PEM file without its folder and its ".pem" ending ("keys/acme.pem": "acme").
std::string pem_file_stem(const std::string &path);

// What signs for a key whose private half is not in this process: gets the PKCS #1 v1.5
// payload (the SHA-512 DigestInfo, or the bare digest) and returns the signature.
class ExternalSigner {
public:
    virtual ~ExternalSigner() = default;
    // Made ready to sign (logged in, key found), so that a failure shows before any work.
    virtual void ready() {}
    virtual Bytes sign(const Bytes &payload) = 0;
    // The signatures returned are checked against the public key (false: placeholders).
    [[nodiscard]] virtual bool checked() const { return true; }
};

class RsaKey {
public:
    // Reads a PEM file holding an RSA private key, a public key (SubjectPublicKeyInfo) or a
    // PKCS #1 RSAPublicKey. Text before the BEGIN line (a comment block) is ignored, except that
    // a comment block naming a DEVELOPMENT KEY marks the key as one.
    // A key named by "pkcs11:" URI is read from its token (see pkcs11_token.hpp).
    static RsaKey load(const std::string &path);
    static RsaKey generate(unsigned bits, uint64_t exponent);
    // A public key from its modulus (big-endian) and exponent; `stem` names it in signer names.
    static RsaKey from_components(const Bytes &modulus, const Bytes &exponent, std::string origin, std::string stem);

    // Signatures of this key come from `signer` from now on.
    void set_external(std::shared_ptr<ExternalSigner> signer);
    // Throws unless the key can sign; an external signer is made ready.
    void ready_to_sign() const;
    // What names the key in a default signer name or record: the PEM file name without ".pem",
    // or the token object's label.
    [[nodiscard]] std::string stem() const { return stem_.empty() ? pem_file_stem(origin_) : stem_; }
    // True when `signature` is a PKCS #1 v1.5 signature of `digest` in the given form.
    [[nodiscard]] bool verifies(const Bytes &digest, SignaturePayload payload, std::span<const uint8_t> signature) const;
    // The PKCS #1 v1.5 payload recovered from `signature` (nullopt: not a signature by this key).
    [[nodiscard]] std::optional<Bytes> recover(std::span<const uint8_t> signature) const;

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
    std::string stem_;
    std::shared_ptr<ExternalSigner> external_;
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
