// SPDX-License-Identifier: Apache-2.0
// SHA-512 and MD5 throughput over a 64 MiB buffer, ours beside OpenSSL's EVP digests in the same
// run. Nine repetitions in random interleaving by default; at the end, the ratio of the median
// throughputs (ours / OpenSSL) for each digest. Any Google Benchmark flag given on the command
// line overrides these defaults.
#include <benchmark/benchmark.h>
#include <codesign/codesign.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "crypto/sha512_impl.hpp"

namespace {

constexpr std::size_t buffer_bytes = std::size_t{64} << 20;

const std::vector<uint8_t> &message() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(buffer_bytes);
        std::mt19937_64 rng(42);
        for (auto &b : bytes) b = static_cast<uint8_t>(rng());
        return bytes;
    }();
    return data;
}

void sha512_ours(benchmark::State &state) { bench::time_sha512(state, message()); }

void sha512_ours_portable(benchmark::State &state) {
    cs::sha512::force_portable(true);
    sha512_ours(state);
    cs::sha512::force_portable(false);
}

void md5_ours(benchmark::State &state) { bench::time_md5(state, message()); }

void openssl_digest(benchmark::State &state, const char *name) {
    const auto &data = message();
    EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (md == nullptr || ctx == nullptr) {
        state.SkipWithError("OpenSSL digest unavailable");
    } else {
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        for (auto _ : state) {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, digest, &len);
            benchmark::DoNotOptimize(digest);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}

void sha512_openssl(benchmark::State &state) { openssl_digest(state, "SHA512"); }
void md5_openssl(benchmark::State &state) { openssl_digest(state, "MD5"); }

BENCHMARK(sha512_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(sha512_openssl)->Unit(benchmark::kMillisecond);
BENCHMARK(sha512_ours_portable)->Unit(benchmark::kMillisecond);
BENCHMARK(md5_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(md5_openssl)->Unit(benchmark::kMillisecond);

// The ratio of two benchmarks' median throughputs, when both have one; target: what the ratio
// must reach, printed beside it ("" for none).
void print_ratio(const bench::MedianReporter &reporter, const char *label, const std::string &ours,
                 const std::string &theirs, const char *target = "") {
    const auto a = reporter.find(ours, "bytes_per_second"), b = reporter.find(theirs, "bytes_per_second");
    if (!a || !b || *b <= 0) return;
    constexpr double mib = 1024.0 * 1024.0; // the unit of the table's M/s
    std::printf("%s ratio: %.2fx (medians %.1f vs %.1f MiB/s)%s\n", label, *a / *b, *a / mib, *b / mib, target);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<char *> args{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=9";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.end(), {repetitions, aggregates, interleaving});
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    message(); // fill the buffer before anything is timed
    bench::MedianReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                         : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    print_ratio(reporter,
                cs::sha512::vector_supported() ? "SHA-512 vector" : "SHA-512 (portable: no vector path here)",
                "sha512_ours", "sha512_openssl");
    print_ratio(reporter, "SHA-512 portable", "sha512_ours_portable", "sha512_openssl", "; target >= 0.70x");
    print_ratio(reporter, "MD5", "md5_ours", "md5_openssl");
    return 0;
}
