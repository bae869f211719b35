// Verification on several cores: N threads each verify a signed 256 MiB file of their own (in
// the page cache) through cs_verify_digital_signature_file, all started together. The aggregate
// throughput is N x 256 MiB over the time until the last one finishes; the scaling figure is
// that throughput over N times the one-thread throughput of the same run (median of the
// repetitions; target: at least 0.8 for every N up to min(8, cores)). Beside it, the CPU time
// the threads got over the wall time: on a shared machine, fewer cores than threads given to
// the run shows there, not as time the threads spend waiting on one another.
#include "signed_files.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using bench::Bytes;
using bench::SignedObject;

constexpr std::size_t kFileSize = 256 * bench::kMiB;
constexpr int kRuns = 5;

std::vector<SignedObject> g_files;
std::map<int, double> g_throughput; // threads -> median MiB/s
std::map<int, double> g_busy;       // threads -> median CPU time of all threads / wall time

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int max_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::min(8u, cores == 0 ? 1u : cores));
}

// One 256 MiB payload and its signed file per thread, kept between runs.
bool prepare() {
    const bench::Signer signer(bench::exe_folder() + "/scaling-bench");
    if (!signer.usable()) return false;
    for (int i = 0; i < max_threads(); ++i) {
        const std::string name = signer.work() + "/file-" + std::to_string(i);
        SignedObject object;
        if (!bench::write_payload(name + ".payload", kFileSize, 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i)) ||
            !signer.sign(object, name + ".payload", name + ".signed", true)) {
            return false;
        }
        bench::read_through(object.path);
        g_files.push_back(object);
    }
    Bytes storage;
    return signer.production_storage(storage) && signer.make_device(storage);
}

void BM_ThreadsEachVerifyTheirOwnFile(benchmark::State &state) {
    const int threads = static_cast<int>(state.range(0));
    std::vector<double> rates, busy;
    for (auto _ : state) {
        std::vector<double> cpu(static_cast<std::size_t>(threads));
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const SignedObject &f = g_files[static_cast<std::size_t>(t)];
                ++ready;
                while (!go.load()) std::this_thread::yield();
                const double cpu_start = thread_cpu_seconds();
                if (cs_verify_digital_signature_file(f.path.c_str(), f.env_offset, f.env_size, 0, 0, 0) != 0) {
                    ++failures;
                }
                cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds() - cpu_start;
            });
        }
        while (ready.load() < threads) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go = true;
        for (std::thread &w : workers) w.join();
        const double seconds = bench::seconds_since(start);
        if (failures.load() != 0) {
            state.SkipWithError("verification failed");
            return;
        }
        state.SetIterationTime(seconds);
        rates.push_back(static_cast<double>(threads) * static_cast<double>(kFileSize / bench::kMiB) / seconds);
        double cpu_total = 0;
        for (double c : cpu) cpu_total += c;
        busy.push_back(cpu_total / seconds);
    }
    g_throughput[threads] = bench::median(rates);
    g_busy[threads] = bench::median(busy);
    state.counters["MiB_per_s"] = g_throughput[threads];
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "scaling_bench: cannot prepare the signed files\n");
        return 1;
    }
    for (int n = 1; n <= max_threads(); ++n) {
        benchmark::RegisterBenchmark("BM_ThreadsEachVerifyTheirOwnFile", BM_ThreadsEachVerifyTheirOwnFile)
            ->Arg(n)
            ->Iterations(kRuns)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n");
    const auto one = g_throughput.find(1);
    if (one == g_throughput.end() || one->second <= 0) return 0;
    for (const auto &[threads, rate] : g_throughput) {
        std::printf("%d thread%s verifying 256 MiB files: %.0f MiB/s, scaling %.2f of %d x one thread "
                    "(target >= 0.80); cores busy %.1f\n",
                    threads, threads == 1 ? " " : "s", rate, rate / (threads * one->second), threads, g_busy[threads]);
    }
    return 0;
}
