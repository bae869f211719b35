// SPDX-License-Identifier: Apache-2.0
// Signed-hash verification as a device does it at boot: 10,000 files of 1 KiB (held in memory),
// each hashed with SHA-512 and its base64 signature checked by code_sign_verify_hash_signature
// against a device root whose storages hold the development production key; beside it OpenSSL
// hashes the same files and verifies the same signatures with that key's public half
// (EVP_PKEY_verify, PKCS #1 v1.5, SHA-512 DigestInfo). Both on one thread and on every core;
// prints the medians of the repetitions and their ratios.
//
// The signatures are made once with OpenSSL from the development key (the first is checked
// against cs-sign sign-hash, so both sign alike) and kept in the build tree between runs.
#include "bench_support.hpp"
#include "signed_files.hpp"

#include <codesign/verify.h>

#include <openssl/evp.h>
#include <openssl/decoder.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Bytes;

constexpr int kFiles = 10000;
constexpr std::size_t kFileSize = 1024;
constexpr int kRepetitions = 5;

struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key g_key;
std::vector<Bytes> g_files;
std::vector<std::string> g_signatures; // base64, as the device receives them

Bytes sha512(const uint8_t *data, std::size_t size) {
    Bytes digest(64);
    unsigned len = 0;
    EVP_Digest(data, size, digest.data(), &len, EVP_sha512(), nullptr);
    return digest;
}

Bytes sign(const Bytes &digest) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_key.get(), nullptr);
    std::size_t len = 0;
    Bytes sig;
    if (ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size()) == 1) {
        sig.resize(len);
        if (EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1) sig.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return sig;
}

std::string base64(const Bytes &bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(text.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

int cores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Runs work(i) for every file on `threads` threads, each taking a contiguous share; gives the
// wall time, or a negative time when any call failed.
template <class Work>
double timed(int threads, Work work) {
    std::atomic<bool> ok{true};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const int begin = kFiles * t / threads, end = kFiles * (t + 1) / threads;
            for (int i = begin; i < end; ++i) {
                if (!work(i)) ok = false;
            }
        });
    }
    for (auto &thread : pool) thread.join();
    const double seconds = bench::seconds_since(start);
    return ok ? seconds : -1;
}

bool ours(int i) {
    const Bytes &file = g_files[static_cast<std::size_t>(i)];
    const Bytes hash = sha512(file.data(), file.size());
    return code_sign_verify_hash_signature(g_signatures[static_cast<std::size_t>(i)].c_str(), hash.data(), 0, nullptr,
                                           0) == 0;
}

bool theirs(int i) {
    const Bytes &file = g_files[static_cast<std::size_t>(i)];
    const Bytes hash = sha512(file.data(), file.size());
    // The signature arrives in base64 here too.
    const std::string &text = g_signatures[static_cast<std::size_t>(i)];
    Bytes sig(text.size());
    int len = EVP_DecodeBlock(sig.data(), reinterpret_cast<const unsigned char *>(text.data()),
                              static_cast<int>(text.size()));
    if (len < 0) return false;
    for (std::size_t end = text.size(); end > 0 && text[end - 1] == '='; --end) --len; // the padding
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(g_key.get(), nullptr);
    const bool verified = ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
                          EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                          EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512()) == 1 &&
                          EVP_PKEY_verify(ctx, sig.data(), static_cast<std::size_t>(len), hash.data(), hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return verified;
}

// The files, their signatures (made now, or read back from an earlier run) and the device.
bool prepare() {
    const bench::Signer signer(bench::exe_folder() + "/hash-signature-bench");
    if (!signer.usable()) return false;
    const std::string pem = bench::folder_of(bench::folder_of(__FILE__)) + "/keys/dev/dev-production-1.pem";
    const std::string text = bench::slurp(pem);
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *decoder =
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr);
    const auto *data = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t left = text.size();
    const bool decoded = decoder != nullptr && OSSL_DECODER_from_data(decoder, &data, &left) == 1;
    OSSL_DECODER_CTX_free(decoder);
    g_key.reset(key);
    if (!decoded || !g_key) return false;

    uint64_t x = 0x243F6A8885A308D3ull;
    for (int i = 0; i < kFiles; ++i) {
        Bytes file(kFileSize);
        for (std::size_t j = 0; j < kFileSize; j += 8) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            std::memcpy(&file[j], &x, 8);
        }
        g_files.push_back(std::move(file));
    }

    const std::string kept = signer.work() + "/signatures.txt";
    std::istringstream in(bench::slurp(kept));
    for (std::string line; std::getline(in, line);) g_signatures.push_back(line);
    if (g_signatures.size() != static_cast<std::size_t>(kFiles)) {
        g_signatures.assign(kFiles, std::string());
        timed(cores(), [](int i) {
            const Bytes &file = g_files[static_cast<std::size_t>(i)];
            g_signatures[static_cast<std::size_t>(i)] = base64(sign(sha512(file.data(), file.size())));
            return true;
        });
        // cs-sign must sign the first hash alike.
        const std::string check = signer.work() + "/first.sig";
        std::string hex;
        char byte[3];
        for (const uint8_t b : sha512(g_files[0].data(), g_files[0].size())) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        if (!signer.cs_sign("sign-hash --key '" + pem + "' --hash " + hex, check) ||
            bench::slurp(check) != g_signatures[0] + "\n") {
            std::fprintf(stderr, "cs-sign signs the first hash differently\n");
            return false;
        }
        std::string text;
        for (const auto &s : g_signatures) text += s + "\n";
        bench::write_bytes(kept, Bytes(text.begin(), text.end()));
    }
    Bytes storage;
    return signer.production_storage(storage) && signer.make_device(storage);
}

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare, [] { return std::string("hash_signature_bench: set-up failed"); })) {
        return 1;
    }
    const int all = cores();
    std::vector<double> ours_one, theirs_one, ours_all, theirs_all;
    for (int r = 0; r < kRepetitions; ++r) {
        ours_one.push_back(timed(1, ours));
        theirs_one.push_back(timed(1, theirs));
        ours_all.push_back(timed(all, ours));
        theirs_all.push_back(timed(all, theirs));
        for (const double s : {ours_one.back(), theirs_one.back(), ours_all.back(), theirs_all.back()}) {
            if (s < 0) {
                std::fprintf(stderr, "a signature did not verify\n");
                return 1;
            }
        }
    }
    const auto line = [](const char *what, const std::vector<double> &a, const std::vector<double> &b) {
        const double us = bench::median(a), them = bench::median(b);
        std::printf("  %-28s codesign %8.1f ms (%6.2f us each), OpenSSL %8.1f ms (%6.2f us each), ratio %.2fx\n",
                    what, 1e3 * us, 1e6 * us / kFiles, 1e3 * them, 1e6 * them / kFiles, us / them);
    };
    std::printf("\n%d signed hashes of 1 KiB files (SHA-512, RSA-2048, e = 65537), median of %d runs\n", kFiles,
                kRepetitions);
    line("one thread", ours_one, theirs_one);
    line(("all cores (" + std::to_string(all) + " threads)").c_str(), ours_all, theirs_all);
    return 0;
}
