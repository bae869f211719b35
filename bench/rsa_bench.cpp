// SPDX-License-Identifier: Apache-2.0
// RSA-2048 signature verification (e = 65537, SHA-512 DigestInfo) by the library beside
// OpenSSL in the same run; prints the medians and their ratios, each with its target: the
// fastest path of this processor (the mulx/ADX rows where it has them), the portable 64-bit
// code, and the 32-bit limbs that targets without a 128-bit type use, all in Montgomery form;
// and, for comparison, the 32-bit limbs by long division. The machine may be shared: run with
// --benchmark_enable_random_interleaving=true so that a change of load weighs on all alike.
#include "bench_support.hpp"
#include "crypto/limb_kernels.hpp"

#include <codesign/crypto.h>

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One RSA key, one digest and one signature, all made by OpenSSL, so that both sides verify the
// same input. The object owns pkey and frees it on destruction, so the benchmarks use it by
// reference and never copy it.
struct Fixture {
    EVP_PKEY *pkey = nullptr;
    std::vector<uint8_t> record; // rsa_public_key
    std::vector<uint8_t> digest = std::vector<uint8_t>(64);
    std::vector<uint8_t> signature;

    Fixture() {
        EVP_PKEY_CTX *gen = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
        // Only the key size is set; the public exponent stays at OpenSSL's default, 65537, which
        // the record below writes as a constant. Setting another exponent here means changing it
        // there too.
        if (gen == nullptr || EVP_PKEY_keygen_init(gen) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(gen, 2048) != 1 ||
            EVP_PKEY_keygen(gen, &pkey) != 1) {
            throw std::runtime_error("keygen");
        }
        EVP_PKEY_CTX_free(gen);
        // Random bytes can stand for a SHA-512 digest, since signing and verifying take the 64
        // bytes as they are and hash nothing.
        RAND_bytes(digest.data(), static_cast<int>(digest.size()));

        EVP_PKEY_CTX *sign = EVP_PKEY_CTX_new(pkey, nullptr);
        std::size_t len = 0;
        // With a null output buffer EVP_PKEY_sign only reports the space needed, 256 bytes for a
        // 2048-bit key; the second call, after the resize, signs. Naming SHA-512 makes the padding
        // carry its DigestInfo.
        if (EVP_PKEY_sign_init(sign) != 1 || EVP_PKEY_CTX_set_rsa_padding(sign, RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(sign, EVP_sha512()) != 1 ||
            EVP_PKEY_sign(sign, nullptr, &len, digest.data(), digest.size()) != 1) {
            throw std::runtime_error("sign");
        }
        signature.resize(len);
        EVP_PKEY_sign(sign, signature.data(), &len, digest.data(), digest.size());
        EVP_PKEY_CTX_free(sign);

        // Starting from null makes OpenSSL allocate the number, so it must be freed here.
        BIGNUM *n = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
        const uint32_t exponent = 65537;
        const auto modulus_len = static_cast<uint32_t>(BN_num_bytes(n));
        // The record is the exponent at byte 0, the modulus length at byte 4, both in host byte
        // order, then the modulus from byte 8, most significant byte first: 8 + 256 = 264 bytes
        // for this key.
        record.resize(8 + modulus_len);
        std::memcpy(record.data(), &exponent, 4);
        std::memcpy(record.data() + 4, &modulus_len, 4);
        BN_bn2binpad(n, record.data() + 8, static_cast<int>(modulus_len));
        BN_free(n);
    }
    ~Fixture() { EVP_PKEY_free(pkey); }
};

Fixture &fixture() {
    // Built on the first call and shared by every later one.
    static Fixture f;
    return f;
}

void BM_codesign_rsa2048_verify(benchmark::State &state) {
    Fixture &f = fixture();
    const auto *key = reinterpret_cast<const rsa_public_key *>(f.record.data());
    for (auto _ : state) {
        const uint32_t result = rsalib_signature_verify(key, f.digest.data(), 64, nullptr, f.signature.data(),
                                                        static_cast<uint32_t>(f.signature.size()));
        // A verification that fails may end early and look fast, so the run is marked as failed,
        // and the reporter keeps no failed run.
        if (result != 1) {
            state.SkipWithError("signature did not verify");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}

// The portable code, as on processors without BMI2 and ADX (and on 64-bit ARM).
void BM_codesign_rsa2048_verify_portable(benchmark::State &state) {
    // The switch outlives this function, so it must be turned off again or later benchmarks would
    // run on the portable rows too. A failed verification only leaves the inner loop, so the reset
    // is still reached.
    cs::bn::force_portable_kernels(true);
    BM_codesign_rsa2048_verify(state);
    cs::bn::force_portable_kernels(false);
}

// 32-bit limbs with 64-bit products, as on targets whose compiler has no 128-bit type.
void BM_codesign_rsa2048_verify_32bit_limbs(benchmark::State &state) {
    cs::bn::force_32bit_limbs(true);
    BM_codesign_rsa2048_verify(state);
    cs::bn::force_32bit_limbs(false);
}

// The same limbs with square-and-multiply by long division instead of Montgomery form.
void BM_codesign_rsa2048_verify_32bit_division(benchmark::State &state) {
    cs::bn::force_32bit_limbs(true);
    // The one difference from the benchmark above, so comparing the two shows the cost of the
    // division method alone.
    cs::bn::force_division_exponentiation(true);
    BM_codesign_rsa2048_verify(state);
    cs::bn::force_division_exponentiation(false);
    cs::bn::force_32bit_limbs(false);
}

void BM_openssl_rsa2048_verify(benchmark::State &state) {
    Fixture &f = fixture();
    // The context is set up once, outside the timing, and reused by every iteration; the library's
    // loop passes the raw key record on each call.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha512());
    for (auto _ : state) {
        const int result = EVP_PKEY_verify(ctx, f.signature.data(), f.signature.size(), f.digest.data(), 64);
        // OpenSSL returns 1 for a valid signature and 0 or a negative value otherwise, so a plain
        // test for non-zero would accept errors.
        if (result != 1) {
            state.SkipWithError("signature did not verify");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    EVP_PKEY_CTX_free(ctx);
}

// An odd count makes the median one measured run, not the mean of two.
constexpr int kRepetitions = 15;
// The summary prints the medians as "us" without converting them, so every benchmark here must
// keep the microsecond unit.
BENCHMARK(BM_codesign_rsa2048_verify)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_codesign_rsa2048_verify_portable)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_codesign_rsa2048_verify_32bit_limbs)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_codesign_rsa2048_verify_32bit_division)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_openssl_rsa2048_verify)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double theirs = reporter.real_time("BM_openssl_rsa2048_verify");
    struct Line {
        const char *name;
        const char *what;
        const char *target;
    };
    const Line lines[] = {
        {"BM_codesign_rsa2048_verify", "this processor's path", " (target <= 0.95x)"},
        {"BM_codesign_rsa2048_verify_portable", "portable 64-bit code", " (target <= 1.3x)"},
        {"BM_codesign_rsa2048_verify_32bit_limbs", "32-bit limbs", " (target <= 1.4x)"},
        {"BM_codesign_rsa2048_verify_32bit_division", "32-bit, long division", " (for comparison)"},
    };
    if (theirs > 0) {
        std::printf("\nRSA-2048 verify, e = 65537, OpenSSL median %.2f us\n", theirs);
        for (const Line &line : lines) {
            const double ours = reporter.real_time(line.name);
            if (ours > 0) {
                std::printf("  codesign, %-22s median %8.2f us, ratio %.2fx%s\n", line.what, ours, ours / theirs,
                            line.target);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
