// SPDX-License-Identifier: Apache-2.0
// Whole-object verification:
//  - a signed 1 GiB file in the page cache through cs_verify_digital_signature_file against
//    `openssl dgst -sha512 -verify` on the same file with the same key, timed in alternation
//    in one run (medians; target: at most 1.05x);
//  - what key storage costs: a small buffer verified against a storage of one record and against
//    one of 100 records of another key type before it. Skipped records must cost less than one
//    RSA verification in all (the difference is printed beside one RSA verification's time).
// The keys, records and signed objects are made with cs-sign from the development keys (the
// one of this build, or the program $CS_SIGN names).
#include "bench_support.hpp"
#include "signed_files.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The shared benchmark functions this program uses (each program names its own).
using bench::Bytes;
using bench::exists;
using bench::kMiB;
using bench::run;
using bench::SignedObject;

constexpr std::size_t kFileSize = 1024 * kMiB;
constexpr int kFileRuns = 7;

std::string g_work; // generated material
SignedObject g_big;
SignedObject g_small;
Bytes g_storage_one;
Bytes g_storage_many;

// The 1 GiB payload (kept between runs), signed once; the OpenSSL signature over the same signed
// file with the same key; the key records and storages; the device root.
bool prepare() {
    g_work = bench::exe_folder() + "/verify-bench";
    const bench::Signer signer(g_work);
    if (!signer.usable()) return false;

    const std::string payload = g_work + "/payload-1GiB.bin";
    if (!bench::write_payload(payload, kFileSize, 0x243F6A8885A308D3ull)) return false;
    const std::string big = g_work + "/signed-1GiB.bin";
    const std::string pub = g_work + "/production-1.pub.pem";
    const std::string sig = g_work + "/signed-1GiB.sig";
    if (!exists(big) || !exists(big + ".json")) std::remove(sig.c_str()); // made again below
    if (!signer.sign(g_big, payload, big, true)) return false;
    if (!exists(sig) || !exists(pub)) {
        if (!run("openssl pkey -in " + signer.key("dev-production-1") + " -pubout -out '" + pub + "'") ||
            !run("openssl dgst -sha512 -sign " + signer.key("dev-production-1") + " -out '" + sig + "' '" + big +
                 "'")) {
            return false;
        }
    }

    const std::string small_payload = g_work + "/payload-4KiB.bin";
    Bytes small(4096);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 131 + 7);
    bench::write_bytes(small_payload, small);
    if (!signer.sign(g_small, small_payload, g_work + "/signed-4KiB.bin")) return false;
    g_small.bytes = bench::read_bytes(g_small.path);

    const std::string p1 = g_work + "/production-1.rec", special = g_work + "/special.rec";
    if (!signer.production_storage(g_storage_one) ||
        !signer.make_record(special, "dev-special", "special", "CODESIGN DEV SPECIAL KEY 1", true)) {
        return false;
    }
    std::vector<std::string> many(100, special);
    many.push_back(p1);
    const std::string many_path = g_work + "/storage-many";
    if (!signer.make_storage(many_path, many)) return false;
    g_storage_many = bench::read_bytes(many_path);

    if (!signer.make_device(g_storage_one)) return false;
    bench::read_through(big);
    return true;
}

void use_primary(const Bytes &storage) { bench::write_bytes(g_work + "/device/platform/keystore/0", storage); }

using bench::median;
using bench::seconds_since;

double g_file_ratio = 0;
double g_file_ours = 0;
double g_file_openssl = 0;

void BM_FileVerifyAgainstOpenSsl(benchmark::State &state) {
    use_primary(g_storage_one);
    const std::string command = "openssl dgst -sha512 -verify '" + g_work + "/production-1.pub.pem' -signature '" +
                                g_work + "/signed-1GiB.sig' '" + g_big.path + "' > /dev/null";
    std::vector<double> ours, openssl;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const cs_status status = cs_verify_digital_signature_file(g_big.path.c_str(), g_big.env_offset,
                                                                  g_big.env_size, 0, 0, 0);
        ours.push_back(seconds_since(start));
        if (status != 0) {
            state.SkipWithError("verification failed");
            return;
        }
        start = std::chrono::steady_clock::now();
        if (!run(command)) {
            state.SkipWithError("openssl dgst -verify failed");
            return;
        }
        openssl.push_back(seconds_since(start));
    }
    g_file_ours = median(ours);
    g_file_openssl = median(openssl);
    g_file_ratio = g_file_ours / g_file_openssl;
    state.counters["ours_ms"] = g_file_ours * 1e3;
    state.counters["openssl_ms"] = g_file_openssl * 1e3;
    state.counters["ratio"] = g_file_ratio;
}

// One small-buffer verification against the primary storage in use.
void verify_small(benchmark::State &state) {
    for (auto _ : state) {
        const cs_status status = cs_verify_digital_signature_buffer(
            g_small.bytes.data(), static_cast<int32_t>(g_small.bytes.size()), g_small.env_offset, g_small.env_size,
            0, 0);
        if (status != 0) {
            state.SkipWithError("verification failed");
            return;
        }
    }
}

void BM_SmallBufferOneRecord(benchmark::State &state) {
    use_primary(g_storage_one);
    verify_small(state);
}

void BM_SmallBufferHundredOtherTypeRecordsFirst(benchmark::State &state) {
    use_primary(g_storage_many);
    verify_small(state);
}

// One RSA verification with the production key over the small object's digest.
void BM_OneRsaVerification(benchmark::State &state) {
    code_sign_key_record record{};
    uint8_t *cursor = g_storage_one.data();
    uint32_t offset = 0;
    code_sign_envelope_ env{};
    uint8_t digest[64];
    if (code_sign_parse_key_record(&cursor, &record, &offset, static_cast<uint32_t>(g_storage_one.size())) != 0 ||
        cs_parse_and_verify_signature_envelope(g_small.bytes.data() + g_small.env_offset, g_small.env_size, &env) !=
            0 ||
        cs_verify_digital_signature_buffer_returning_hash(g_small.bytes.data(),
                                                          static_cast<int32_t>(g_small.bytes.size()),
                                                          g_small.env_offset, g_small.env_size, 0, 0, digest,
                                                          sizeof digest) != 0) {
        state.SkipWithError("cannot set up the RSA verification");
        return;
    }
    std::vector<uint8_t> key_bytes(sizeof(rsa_public_key) + record.modulus_size);
    auto *key = reinterpret_cast<rsa_public_key *>(key_bytes.data());
    code_sign_populate_rsa_public_key(key, &record);
    for (auto _ : state) {
        uint8_t embedded[64];
        benchmark::DoNotOptimize(
            rsalib_signature_verify(key, digest, 64, embedded, env.signature, env.signature_length));
    }
    code_sign_cleanup_key_record(&record);
    cs_cleanup_signature_envelope(&env);
}

BENCHMARK(BM_FileVerifyAgainstOpenSsl)->Iterations(kFileRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallBufferOneRecord)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallBufferHundredOtherTypeRecordsFirst)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRsaVerification)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare,
                           [] { return "verify_bench: cannot prepare the signed objects under " + g_work; })) {
        return 1;
    }
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    if (g_file_ratio > 0) {
        std::printf("1 GiB file verification: ours %.1f ms, openssl dgst -sha512 -verify %.1f ms: %.3fx "
                    "(medians of %d alternating runs; target <= 1.05x)\n",
                    g_file_ours * 1e3, g_file_openssl * 1e3, g_file_ratio, kFileRuns);
    }
    // Median real times in microseconds, the unit these benchmarks report in.
    const double one = reporter.real_time("BM_SmallBufferOneRecord");
    const double many = reporter.real_time("BM_SmallBufferHundredOtherTypeRecordsFirst");
    const double rsa = reporter.real_time("BM_OneRsaVerification");
    if (one > 0 && many > 0 && rsa > 0) {
        std::printf("100 records of another key type cost %.1f us more than one record; one RSA verification "
                    "takes %.1f us (target: the difference below one RSA verification)\n",
                    many - one, rsa);
    }
    benchmark::Shutdown();
    return 0;
}
