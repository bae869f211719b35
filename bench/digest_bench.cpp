// SHA-512 and MD5 throughput over a 64 MiB buffer, ours beside OpenSSL's EVP digests in the same
// run. Nine repetitions in random interleaving by default; at the end, the ratio of the median
// throughputs (ours / OpenSSL) for each digest. Any Google Benchmark flag given on the command
// line overrides these defaults.
#include <benchmark/benchmark.h>
#include <codesign/codesign.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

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

void sha512_ours(benchmark::State &state) {
    const auto &data = message();
    uint8_t digest[SHA512_DIGEST_LENGTH_BYTES];
    for (auto _ : state) {
        SHA512_CTX ctx;
        SHA512Init(&ctx);
        SHA512Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        SHA512Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void sha512_ours_portable(benchmark::State &state) {
    cs::sha512::force_portable(true);
    sha512_ours(state);
    cs::sha512::force_portable(false);
}

void md5_ours(benchmark::State &state) {
    const auto &data = message();
    uint8_t digest[MD5_DIGEST_LENGTH_BYTES];
    for (auto _ : state) {
        cs_MD5_CTX ctx;
        cs_MD5Init(&ctx);
        cs_MD5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        cs_MD5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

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

// Prints as usual and keeps each benchmark's median throughput (or its only run's).
class MedianKeeper : public benchmark::ConsoleReporter {
public:
    MedianKeeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const auto rate = run.counters.find("bytes_per_second");
            if ((median || single) && !run.error_occurred && rate != run.counters.end()) {
                medians_[run.run_name.function_name] = rate->second.value;
            }
        }
    }

    // target: what the ratio must reach, printed beside it ("" for none).
    void print_ratio(const char *label, const std::string &ours, const std::string &theirs,
                     const char *target = "") const {
        const auto a = medians_.find(ours), b = medians_.find(theirs);
        if (a == medians_.end() || b == medians_.end() || b->second <= 0) return;
        constexpr double mib = 1024.0 * 1024.0; // the unit of the table's M/s
        std::printf("%s ratio: %.2fx (medians %.1f vs %.1f MiB/s)%s\n", label, a->second / b->second,
                    a->second / mib, b->second / mib, target);
    }

private:
    std::map<std::string, double> medians_;
};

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
    MedianKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    reporter.print_ratio(cs::sha512::vector_supported() ? "SHA-512 vector" : "SHA-512 (portable: no vector path here)",
                         "sha512_ours", "sha512_openssl");
    reporter.print_ratio("SHA-512 portable", "sha512_ours_portable", "sha512_openssl", "; target >= 0.70x");
    reporter.print_ratio("MD5", "md5_ours", "md5_openssl");
    return 0;
}
