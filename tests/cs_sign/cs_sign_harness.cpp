// SPDX-License-Identifier: Apache-2.0
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace cstest {

std::string cs_sign_ok(const std::vector<std::string> &args) {
    RunResult r = run_cs_sign(args);
    EXPECT_EQ(r.status, 0) << "cs-sign " << (args.empty() ? "" : args[0]) << " failed: " << r.err;
    return r.out;
}

std::optional<uint64_t> json_number(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": ";
    auto pos = json.find(needle);
    if (pos == std::string::npos) throw std::runtime_error("no field " + key + " in " + json);
    pos += needle.size();
    if (json.compare(pos, 4, "null") == 0) return std::nullopt;
    return std::stoull(json.substr(pos));
}

std::string json_text(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": \"";
    auto pos = json.find(needle);
    if (pos == std::string::npos) throw std::runtime_error("no field " + key + " in " + json);
    pos += needle.size();
    return json.substr(pos, json.find('"', pos) - pos);
}

std::string dev_key(const std::string &name) { return CODESIGN_SOURCE_DIR "/keys/dev/" + name + ".pem"; }

std::string generated_key(unsigned bits) {
    static std::mutex lock;
    static TempDir dir; // removed when the test program ends
    static std::map<unsigned, std::string> made;
    std::lock_guard guard(lock);
    if (auto it = made.find(bits); it != made.end()) return it->second;
    std::string path = dir.file("rsa-" + std::to_string(bits) + ".pem");
    if (bits >= 752 && bits <= 2048) {
        RunResult r = run_cs_sign({"keygen", "--bits", std::to_string(bits), "--out", path});
        if (r.status != 0) throw std::runtime_error("keygen failed: " + r.err);
    } else {
        write_openssl_key(path, bits, 65537);
    }
    return made[bits] = path;
}

void write_openssl_key(const std::string &path, unsigned bits, unsigned long exponent) {
    EVP_PKEY *raw = nullptr;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    BIGNUM *e = BN_new();
    const bool ok = ctx != nullptr && e != nullptr && BN_set_word(e, exponent) == 1 &&
                    EVP_PKEY_keygen_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) == 1 &&
                    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
    Pkey key(raw);
    if (!ok) throw std::runtime_error("RSA key generation failed");
    FILE *f = std::fopen(path.c_str(), "w");
    const bool written = f != nullptr && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (f != nullptr) std::fclose(f);
    if (!written) throw std::runtime_error("cannot write " + path);
}

Bytes sign_raw(const std::string &pem, const Bytes &tbs) {
    Pkey key = load_key(pem);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t len = 512;
    Bytes sig(len);
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(ctx.get(), sig.data(), &len, tbs.data(), tbs.size()) != 1)
        throw std::runtime_error("signing failed");
    sig.resize(len);
    return sig;
}

Pkey load_key(const std::string &pem_path) {
    const Bytes pem_bytes = read_file(pem_path);
    const std::string pem(pem_bytes.begin(), pem_bytes.end());
    EVP_PKEY *raw = nullptr;
    OSSL_DECODER_CTX *ctx =
        OSSL_DECODER_CTX_new_for_pkey(&raw, "PEM", nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
    auto data = reinterpret_cast<const unsigned char *>(pem.data());
    size_t len = pem.size();
    int ok = ctx != nullptr && OSSL_DECODER_from_data(ctx, &data, &len) == 1;
    OSSL_DECODER_CTX_free(ctx);
    if (!ok || raw == nullptr) throw std::runtime_error("cannot load " + pem_path);
    return Pkey(raw);
}

Bytes key_modulus(const EVP_PKEY *key) {
    BIGNUM *n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes out(static_cast<size_t>(EVP_PKEY_get_size(key)));
    BN_bn2binpad(n, out.data(), static_cast<int>(out.size()));
    BN_free(n);
    return out;
}

uint64_t key_exponent(const EVP_PKEY *key) {
    BIGNUM *e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    uint64_t v = BN_get_word(e);
    BN_free(e);
    return v;
}

Bytes sha512_parts(std::initializer_list<std::span<const uint8_t>> parts) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    for (auto p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
    Bytes out(64);
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

Bytes sha512(std::span<const uint8_t> data) { return sha512_parts({data}); }

Bytes sha256_of(std::span<const uint8_t> data) {
    Bytes out(32);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

std::optional<Bytes> signature_payload(const EVP_PKEY *key, std::span<const uint8_t> signature) {
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key));
    while (signature.size() > k && signature.front() == 0) signature = signature.subspan(1);
    if (signature.size() > k) return std::nullopt;
    Bytes sig(k - signature.size(), 0);
    sig.insert(sig.end(), signature.begin(), signature.end());
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(const_cast<EVP_PKEY *>(key), nullptr);
    std::optional<Bytes> result;
    Bytes out(k);
    size_t out_len = out.size();
    if (ctx != nullptr && EVP_PKEY_verify_recover_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx, out.data(), &out_len, sig.data(), sig.size()) == 1) {
        out.resize(out_len);
        result = out;
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

Bytes digest_info(std::span<const uint8_t> digest) {
    Bytes out{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

bool verifies_digest_info(const EVP_PKEY *key, std::span<const uint8_t> signature, std::span<const uint8_t> digest) {
    auto payload = signature_payload(key, signature);
    return payload && *payload == digest_info(digest);
}

std::vector<Tlv> envelope_tlvs(std::span<const uint8_t> envelope) {
    std::vector<Tlv> tlvs;
    const size_t end = 12 + be32(envelope, 8);
    for (size_t o = 12; o < end && o < envelope.size() && envelope[o] != 0xEB;) {
        const size_t len = be16(envelope, o + 1);
        tlvs.push_back({envelope[o], o, slice(envelope, o + 3, len)});
        o += 3 + len;
    }
    return tlvs;
}

Bytes verifier_digest(std::span<const uint8_t> object, size_t env_offset, bool zero_header) {
    size_t first = 0, second = 0, sig_len = 0;
    bool dual = false;
    for (const auto &t : envelope_tlvs(object.subspan(env_offset))) {
        if (t.tag == 11) {
            first = env_offset + t.offset;
            sig_len = t.value.size();
        } else if (t.tag == 13) {
            second = env_offset + t.offset;
            sig_len = 256;
            dual = true;
        }
    }
    const size_t skip = sig_len + 3;
    Bytes copy(object.begin(), object.end());
    if (zero_header) std::fill_n(copy.begin(), 56, uint8_t{0});
    Bytes hashed;
    std::vector<std::pair<size_t, size_t>> skipped{{first, first + skip}};
    if (dual) skipped.emplace_back(second, second + skip);
    for (size_t i = 0; i < copy.size(); ++i) {
        bool in_skip = false;
        for (auto [from, to] : skipped) in_skip |= i >= from && i < to;
        if (!in_skip) hashed.push_back(copy[i]);
    }
    return sha512(hashed);
}

Bytes slice(std::span<const uint8_t> bytes, size_t offset, size_t length) {
    if (offset > bytes.size() || bytes.size() - offset < length) throw std::runtime_error("slice out of range");
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

uint32_t be32(std::span<const uint8_t> b, size_t o) {
    return (uint32_t{b[o]} << 24) | (uint32_t{b[o + 1]} << 16) | (uint32_t{b[o + 2]} << 8) | b[o + 3];
}

uint16_t be16(std::span<const uint8_t> b, size_t o) { return static_cast<uint16_t>((b[o] << 8) | b[o + 1]); }

std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

} // namespace cstest
