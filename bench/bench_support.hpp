// SPDX-License-Identifier: Apache-2.0
// What every benchmark program shares: its start (Google Benchmark's flags, then the material
// the benchmarks need), a console reporter that keeps each benchmark's median for the summary
// lines, and the timing of our digests over a buffer in memory.
#pragma once

#include <benchmark/benchmark.h>
#include <codesign/codesign.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Reads Google Benchmark's flags from the command line, then runs prepare; when that fails,
// prints failure() on standard error and returns false.
template <typename Prepare, typename Failure>
bool initialize(int &argc, char **argv, Prepare prepare, Failure failure) {
    benchmark::Initialize(&argc, argv);
    if (prepare()) return true;
    const std::string text = failure();
    std::fprintf(stderr, "%s\n", text.c_str());
    return false;
}

// Prints as the console reporter does and keeps, for every benchmark (named as
// "function/args", or "function" without arguments), the median of its repetitions, or its one
// run when it ran once: its real time in the benchmark's unit and its counters. Runs that
// failed are not kept.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (!(median || single) || run.error_occurred) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
            Median &kept = medians_[name];
            kept.real_time = run.GetAdjustedRealTime();
            for (const auto &[key, counter] : run.counters) kept.counters[key] = counter.value;
        }
    }

    // The median real time of name, or 0 when it has none.
    [[nodiscard]] double real_time(const std::string &name) const {
        const auto it = medians_.find(name);
        return it == medians_.end() ? 0 : it->second.real_time;
    }
    // The median of name's counter key, if it has one.
    [[nodiscard]] std::optional<double> find(const std::string &name, const std::string &key) const {
        const auto it = medians_.find(name);
        if (it == medians_.end()) return std::nullopt;
        const auto c = it->second.counters.find(key);
        return c == it->second.counters.end() ? std::nullopt : std::optional<double>(c->second);
    }
    // The same, or 0 when it has none.
    [[nodiscard]] double counter(const std::string &name, const std::string &key) const {
        return find(name, key).value_or(0);
    }

private:
    struct Median {
        double real_time = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Median> medians_;
};

// Times one of our digests over bytes, one whole digest per iteration.
template <typename Ctx, std::size_t DigestSize, typename Init, typename Update, typename Final>
void time_digest(benchmark::State &state, const std::vector<uint8_t> &bytes, Init init, Update update,
                 Final final) {
    uint8_t digest[DigestSize];
    for (auto _ : state) {
        Ctx ctx;
        init(&ctx);
        update(&ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
        final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

inline void time_sha512(benchmark::State &state, const std::vector<uint8_t> &bytes) {
    time_digest<SHA512_CTX, SHA512_DIGEST_LENGTH_BYTES>(state, bytes, SHA512Init, SHA512Update, SHA512Final);
}

inline void time_md5(benchmark::State &state, const std::vector<uint8_t> &bytes) {
    time_digest<cs_MD5_CTX, MD5_DIGEST_LENGTH_BYTES>(state, bytes, cs_MD5Init, cs_MD5Update, cs_MD5Final);
}

} // namespace bench
