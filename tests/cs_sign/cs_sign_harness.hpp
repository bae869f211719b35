// SPDX-License-Identifier: Apache-2.0
// What the cs-sign tests share: running the tool (or any program) and collecting its output,
// reading its JSON summary, RSA keys and checks through OpenSSL, and an independent reading of
// the envelope and key record layouts.
#pragma once

#include "support/process.hpp"
#include "support/random_bytes.hpp"
#include "support/test_support.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cstest {

using Bytes = std::vector<uint8_t>;

// Runs cs-sign and fails the test (with its stderr) unless it exits with 0.
std::string cs_sign_ok(const std::vector<std::string> &args);

// A number or text field of the one-line JSON object cs-sign prints.
std::optional<uint64_t> json_number(const std::string &json, const std::string &key);
std::string json_text(const std::string &json, const std::string &key);

// Paths of the committed development keys, and generated keys of other sizes (made once per
// test run with cs-sign keygen, or with OpenSSL for sizes keygen refuses).
std::string dev_key(const std::string &name);
std::string generated_key(unsigned bits);
// An RSA key made by OpenSSL, written as PKCS #8 PEM: for sizes the verifier cannot use, which
// cs-sign keygen refuses but layout tests still need.
void write_openssl_key(const std::string &path, unsigned bits, unsigned long exponent);

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey load_key(const std::string &pem_path);
// The raw PKCS #1 v1.5 signature (type 1 block) of `tbs` by the private key in `pem`: what a
// signer elsewhere makes of the bytes --prepare writes.
Bytes sign_raw(const std::string &pem, const Bytes &tbs);
Bytes key_modulus(const EVP_PKEY *key);
uint64_t key_exponent(const EVP_PKEY *key);
Bytes sha512(std::span<const uint8_t> data);
Bytes sha256_of(std::span<const uint8_t> data);
Bytes sha512_parts(std::initializer_list<std::span<const uint8_t>> parts);

// The PKCS #1 v1.5 payload T a signature carries (the public-key operation and the block
// checks done by OpenSSL's raw RSA), or nullopt when the block is not a valid type 1 block.
std::optional<Bytes> signature_payload(const EVP_PKEY *key, std::span<const uint8_t> signature);
// The 19-byte DER DigestInfo prefix of SHA-512 followed by the digest.
Bytes digest_info(std::span<const uint8_t> digest);
// True when `signature` (leading zero bytes allowed) signs `digest` in the DigestInfo form.
bool verifies_digest_info(const EVP_PKEY *key, std::span<const uint8_t> signature, std::span<const uint8_t> digest);

// One TLV of an envelope or key record: its tag, the offset of its tag byte and its value.
struct Tlv {
    unsigned tag;
    size_t offset;
    Bytes value;
};
// The TLVs of an envelope's region (from offset 12, up to the header length or a 0xEB byte).
std::vector<Tlv> envelope_tlvs(std::span<const uint8_t> envelope);

// The digest the verifier computes over `object` whose envelope lies at `env_offset`: the
// signature length is that of whichever of tags 11 and 13 comes later in the envelope; that + 3
// bytes are skipped at tag 11 and, when present, at tag 13. `zero_header` hashes the first 56
// bytes as zeros.
Bytes verifier_digest(std::span<const uint8_t> object, size_t env_offset, bool zero_header = false);

Bytes slice(std::span<const uint8_t> bytes, size_t offset, size_t length);
uint32_t be32(std::span<const uint8_t> bytes, size_t offset);
uint16_t be16(std::span<const uint8_t> bytes, size_t offset);
std::string hex(std::span<const uint8_t> bytes);

} // namespace cstest
