// SPDX-License-Identifier: Apache-2.0
#include "rsa_key.hpp"

#include "errors.hpp"
#include "pkcs11_token.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdio>

namespace cssign {

namespace {

// Wraps OpenSSL's RSA and SHA-512 calls for signing and checking digests. An RsaKey is loaded from
// a PEM file or token URI, generated, or built from a modulus and exponent; sign_digest() then
// uses either the key held by OpenSSL or the signer attached with set_external().
// signature_payload() defines the bytes under the padding, and verifies() recovers them with the
// public key to compare. Failures are thrown as Failure, and openssl_error() takes the oldest
// queued error and empties the queue, so a later message doesn't report a stale one.
std::string openssl_error() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
};
struct DecoderFree {
    void operator()(OSSL_DECODER_CTX *c) const { OSSL_DECODER_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr bn_param(const EVP_PKEY *key, const char *name) {
    BIGNUM *bn = nullptr;
    // With bn null on entry OpenSSL allocates the number, so the caller owns it and BnPtr frees
    // it.
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw Failure("cannot read the RSA key: " + openssl_error());
    return BnPtr(bn);
}

std::string bio_text(BIO *bio) {
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text must be copied before the BIO is freed.
    return std::string(data, static_cast<size_t>(len));
}

} // namespace

SignaturePayload parse_payload(const std::string &text) {
    if (text == "digestinfo") return SignaturePayload::DigestInfo;
    if (text == "bare") return SignaturePayload::Bare;
    throw UsageError("--sig-payload: expected 'digestinfo' or 'bare', got '" + text + "'");
}

std::string pem_file_stem(const std::string &path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
    // "keys/release.pem" ends up as "release".
    std::string name = path.substr(path.rfind('/') + 1);
    // The size test leaves a file named just ".pem" as it is, since its stem would be empty.
    if (name.size() > 4 && name.ends_with(".pem")) name.resize(name.size() - 4);
    return name;
}

void RsaKey::Free::operator()(evp_pkey_st *key) const { EVP_PKEY_free(key); }

RsaKey RsaKey::load(const std::string &path) {
    if (is_pkcs11_uri(path)) return load_token_key(path);
    Bytes pem = read_file(path);
    RsaKey key;
    key.origin_ = path;
    const std::string text(pem.begin(), pem.end());
    // Looks only at the text ahead of the first BEGIN line, which is where private_pem() puts its
    // comment lines. If there is no BEGIN line, the whole text is searched, but decoding then
    // decides whether the file loads.
    key.development_ = text.substr(0, text.find("-----BEGIN")).find("DEVELOPMENT KEY") != std::string::npos;
    // Private keys first, then public keys (SubjectPublicKeyInfo or PKCS #1 RSAPublicKey).
    for (int selection : {EVP_PKEY_KEYPAIR, EVP_PKEY_PUBLIC_KEY}) {
        EVP_PKEY *raw = nullptr;
        std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(
            OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", selection, nullptr, nullptr));
        // The decoder moves data and len forward as it reads, so each pass needs fresh copies to
        // start from the top of the file.
        const unsigned char *data = pem.data();
        size_t len = pem.size();
        if (dctx && OSSL_DECODER_from_data(dctx.get(), &data, &len) == 1 && raw != nullptr) {
            key.key_.reset(raw);
            // The pass that succeeded tells which half was found: a public key fails the first
            // pass and is picked up by the second, with private_ false.
            key.private_ = selection == EVP_PKEY_KEYPAIR;
            ERR_clear_error();
            return key;
        }
        EVP_PKEY_free(raw);
        // A failed first pass is normal for a public key file, so its errors must not linger for a
        // later openssl_error().
        ERR_clear_error();
    }
    throw Failure("'" + path + "' holds no RSA key in PEM form");
}

RsaKey RsaKey::generate(unsigned bits, uint64_t exponent) {
    CtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1)
        throw Failure("cannot set up RSA key generation: " + openssl_error());
    BnPtr e(BN_new());
    // The set1 call leaves e with its caller, so BnPtr still frees it here.
    if (!e || BN_set_word(e.get(), exponent) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1)
        throw Failure("cannot use the public exponent: " + openssl_error());
    EVP_PKEY *raw = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &raw) != 1) throw Failure("RSA key generation failed: " + openssl_error());
    RsaKey key;
    key.key_.reset(raw);
    key.private_ = true;
    key.origin_ = "generated key";
    return key;
}

// Takes both numbers as big-endian bytes and imports the public half only. The key can sign once
// set_external() gives it a signer.
RsaKey RsaKey::from_components(const Bytes &modulus, const Bytes &exponent, std::string origin, std::string stem) {
    BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!n || !e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        throw Failure("cannot read the RSA key of '" + origin + "': " + openssl_error());
    // The builder refers to n and e until this call copies their values out, so both must still be
    // alive here.
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   OSSL_PARAM_free);
    CtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw Failure("cannot read the RSA key of '" + origin + "': " + openssl_error());
    RsaKey key;
    key.key_.reset(raw);
    key.origin_ = std::move(origin);
    key.stem_ = std::move(stem);
    return key;
}

// A null signer clears private_ too, so even a key that was loaded with its private half then
// refuses to sign.
void RsaKey::set_external(std::shared_ptr<ExternalSigner> signer) {
    external_ = std::move(signer);
    private_ = external_ != nullptr;
}

// Raises the same error as sign_digest() for a key without a private half, but before there is a
// digest to sign. An external signer also gets to prepare itself here; a key held by OpenSSL needs
// no preparation.
void RsaKey::ready_to_sign() const {
    if (!private_) throw Failure("'" + origin_ + "' holds no private key; signing needs one");
    if (external_) external_->ready();
}

// Compares the whole recovered payload, so the form has to match as well as the digest: a 64-byte
// bare payload never equals the 83-byte DigestInfo of the same digest.
bool RsaKey::verifies(const Bytes &digest, SignaturePayload payload, std::span<const uint8_t> signature) const {
    const auto recovered = recover(signature);
    return recovered && *recovered == signature_payload(digest, payload);
}

std::optional<Bytes> RsaKey::recover(std::span<const uint8_t> signature) const {
    // A PKCS #1 v1.5 signature is as long as the modulus, so a 2048-bit key accepts exactly 256
    // bytes.
    if (signature.size() != size_bytes()) return std::nullopt;
    CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    Bytes out(size_bytes());
    size_t len = out.size();
    const bool ok = ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_verify_recover(ctx.get(), out.data(), &len, signature.data(), signature.size()) == 1;
    // A signature that does not fit the key is an ordinary answer here, not an exception, so the
    // errors it queued are dropped.
    ERR_clear_error();
    if (!ok) return std::nullopt;
    // len now holds the payload's length without the padding, for example 83 of the 256 bytes set
    // aside for a 2048-bit key.
    out.resize(len);
    return out;
}

Bytes signature_payload(const Bytes &digest, SignaturePayload payload) {
    if (payload == SignaturePayload::Bare) return digest;
    // DER of DigestInfo { AlgorithmIdentifier { id-sha512, NULL }, OCTET STRING (64 bytes) }.
    static constexpr uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    // The lengths written in the prefix hold for 64 digest bytes only; any other size would give
    // malformed DER. The bare form has no such limit and returns before this check.
    if (digest.size() != 64) throw Failure("a SHA-512 DigestInfo holds a 64-byte digest");
    Bytes out(std::begin(kSha512Prefix), std::end(kSha512Prefix));
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

size_t RsaKey::size_bytes() const { return static_cast<size_t>(EVP_PKEY_get_size(key_.get())); }

unsigned RsaKey::bits() const { return static_cast<unsigned>(EVP_PKEY_get_bits(key_.get())); }

// Hashes the DER SubjectPublicKeyInfo, so the private and the public file of one key pair give the
// same fingerprint. i2d_PUBKEY allocates the buffer because der starts out null.
std::string RsaKey::fingerprint() const {
    unsigned char *der = nullptr;
    const int len = i2d_PUBKEY(key_.get(), &der);
    if (len <= 0) throw Failure("cannot encode the public key of '" + origin_ + "': " + openssl_error());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    const int ok = EVP_Digest(der, static_cast<size_t>(len), digest, &digest_len, EVP_sha256(), nullptr);
    // Freed before the result is tested, so the throw below does not leak it.
    OPENSSL_free(der);
    if (ok != 1) throw Failure("SHA-256 failed: " + openssl_error());
    return to_hex(std::span<const uint8_t>(digest, digest_len));
}

Bytes RsaKey::modulus() const {
    BnPtr n = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    Bytes out(size_bytes());
    // Writes big-endian bytes at the fixed length of size_bytes(); a negative result means the
    // number did not fit.
    if (BN_bn2binpad(n.get(), out.data(), static_cast<int>(out.size())) < 0) throw Failure("cannot encode the modulus");
    return out;
}

uint64_t RsaKey::exponent() const {
    BnPtr e = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
    // BN_get_word reports a number too large for its word as all ones, not as an error, so the
    // size is tested first. The common exponent 65537 needs 17 bits.
    if (BN_num_bits(e.get()) > 64) throw Failure("the public exponent of '" + origin_ + "' is too large");
    return BN_get_word(e.get());
}

Bytes RsaKey::sign_digest(const Bytes &digest, SignaturePayload payload) const {
    if (!private_) throw Failure("'" + origin_ + "' holds no private key; signing needs one");
    if (external_) {
        // The external signer is handed the finished payload, DigestInfo included, whereas OpenSSL
        // below gets the digest and adds the DigestInfo itself.
        Bytes sig = external_->sign(signature_payload(digest, payload));
        // The length is tested ahead of verifies(), which would answer a wrong length with a plain
        // false and hide the sizes. For a signer whose checked() is false, the result is returned
        // without either test.
        if (external_->checked() && sig.size() != size_bytes())
            throw Failure("the signature made for '" + origin_ + "' is " + std::to_string(sig.size()) + " bytes; a " +
                          std::to_string(bits()) + "-bit key makes " + std::to_string(size_bytes()) +
                          "-byte signatures");
        if (external_->checked() && !verifies(digest, payload, sig))
            throw Failure("the signature made for '" + origin_ + "' does not verify with its public key");
        return sig;
    }
    CtxPtr ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        throw Failure("cannot set up signing: " + openssl_error());
    // Naming the hash makes OpenSSL wrap the digest in a DigestInfo before padding. Without it the
    // bytes are padded as they are, which is the bare form, so both match what signature_payload()
    // gives to verifies().
    if (payload == SignaturePayload::DigestInfo && EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha512()) != 1)
        throw Failure("cannot select SHA-512: " + openssl_error());
    size_t len = 0;
    // With a null buffer this call only reports the room needed; the second call signs and sets
    // len to the length written.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()) != 1)
        throw Failure("signing failed: " + openssl_error());
    Bytes sig(len);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()) != 1)
        throw Failure("signing failed: " + openssl_error());
    sig.resize(len);
    // Keep the signature exactly as long as the modulus (leading zero bytes included).
    if (sig.size() < size_bytes()) sig.insert(sig.begin(), size_bytes() - sig.size(), 0);
    return sig;
}

// Writes the key unencrypted, since no cipher is passed. Each comment entry must be a single line,
// as only its start gets the "# " mark. The comments go ahead of the BEGIN line, where load()
// looks for its development marker.
std::string RsaKey::private_pem(const std::vector<std::string> &comment) const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw Failure("cannot encode the private key: " + openssl_error());
    std::string text;
    for (const auto &line : comment) text += "# " + line + "\n";
    return text + bio_text(bio.get());
}

std::string RsaKey::public_pem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1)
        throw Failure("cannot encode the public key: " + openssl_error());
    return bio_text(bio.get());
}

Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha512(), nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(ctx_);
        throw Failure("cannot start SHA-512");
    }
}

// Copies the running state, so data shared by several digests can be hashed once and each copy
// continued on its own.
Sha512::Sha512(const Sha512 &other) : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw Failure("cannot copy the SHA-512 state");
    }
}

Sha512::~Sha512() { EVP_MD_CTX_free(ctx_); }

void Sha512::update(std::span<const uint8_t> data) {
    // An empty span may carry a null pointer, so it is skipped and leaves the digest unchanged.
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) throw Failure("SHA-512 failed");
}

// Finalising ends the context: neither update() nor finish() may follow on this object. To read a
// digest midway, copy the object and finish the copy.
Bytes Sha512::finish() {
    Bytes out(64);
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != 64) throw Failure("SHA-512 failed");
    return out;
}

Bytes sha512(std::span<const uint8_t> data) {
    Sha512 h;
    h.update(data);
    return h.finish();
}

} // namespace cssign
