// SPDX-License-Identifier: Apache-2.0
// Verification on several cores: N threads each verify a signed 256 MiB file of their own (in
// the page cache) through cs_verify_digital_signature_file, all started together. The aggregate
// throughput is N x 256 MiB over the time until the last one finishes; the scaling figure is
// that throughput over N times the one-thread throughput of the same run (median of the
// repetitions; target: at least 0.8 for every N up to min(8, cores)). Beside it, two figures
// that tell a busy shared machine from threads waiting on one another: the CPU time the threads
// got over the wall time ("cores busy"), and the same N files verified by N processes of their
// own in the same repetitions, which share nothing (threads/processes near 1: the library adds
// no waiting of its own).
#include "bench_support.hpp"
#include "signed_files.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Bytes;
using bench::SignedObject;

constexpr std::size_t kFileSize = 256 * bench::kMiB;
constexpr int kRuns = 5;

std::vector<SignedObject> g_files;
std::map<int, double> g_throughput; // threads -> median MiB/s
std::map<int, double> g_busy;       // threads -> median CPU time of all threads / wall time
std::map<int, double> g_process_throughput; // processes -> median MiB/s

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

struct Run {
    double seconds = 0;
    double cpu_seconds = 0; // of all threads (threads only)
    bool ok = false;
};

bool verify_file(int i) {
    const SignedObject &f = g_files[static_cast<std::size_t>(i)];
    return cs_verify_digital_signature_file(f.path.c_str(), f.env_offset, f.env_size, 0, 0, 0) == 0;
}

// n threads of this process, released together.
Run run_threads(int n) {
    std::vector<double> cpu(static_cast<std::size_t>(n));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < n; ++t) {
        workers.emplace_back([&, t] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            const double cpu_start = thread_cpu_seconds();
            if (!verify_file(t)) ++failures;
            cpu[static_cast<std::size_t>(t)] = thread_cpu_seconds() - cpu_start;
        });
    }
    while (ready.load() < n) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread &w : workers) w.join();
    Run run{bench::seconds_since(start), 0, failures.load() == 0};
    for (double c : cpu) run.cpu_seconds += c;
    return run;
}

// The same work in n processes of their own, which share nothing: what this machine gives n
// verifications at once, measured beside the threads.
Run run_processes(int n) {
    int go[2];
    if (pipe(go) != 0) return {};
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char byte = 0;
            const bool released = read(go[0], &byte, 1) == 1;
            _exit(released && verify_file(i) ? 0 : 1);
        }
        if (pid > 0) children.push_back(pid);
    }
    close(go[0]);
    const std::string bytes(static_cast<std::size_t>(n), 'g');
    const auto start = std::chrono::steady_clock::now();
    const bool released = write(go[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(go[1]);
    bool ok = released && static_cast<int>(children.size()) == n;
    for (pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return {bench::seconds_since(start), 0, ok};
}

// Each repetition runs the threads, then the processes, so that both meet the same machine.
void BM_EachVerifiesItsOwnFile(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const double mib = static_cast<double>(n) * static_cast<double>(kFileSize / bench::kMiB);
    std::vector<double> rates, process_rates, busy;
    for (auto _ : state) {
        const Run threads = run_threads(n);
        const Run processes = run_processes(n);
        if (!threads.ok || !processes.ok) {
            state.SkipWithError("verification failed");
            return;
        }
        state.SetIterationTime(threads.seconds);
        rates.push_back(mib / threads.seconds);
        process_rates.push_back(mib / processes.seconds);
        busy.push_back(threads.cpu_seconds / threads.seconds);
    }
    g_throughput[n] = bench::median(rates);
    g_process_throughput[n] = bench::median(process_rates);
    g_busy[n] = bench::median(busy);
    state.counters["threads_MiB_per_s"] = g_throughput[n];
    state.counters["processes_MiB_per_s"] = g_process_throughput[n];
}

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare,
                           [] { return std::string("scaling_bench: cannot prepare the signed files"); })) {
        return 1;
    }
    for (int n = 1; n <= max_threads(); ++n) {
        benchmark::RegisterBenchmark("BM_EachVerifiesItsOwnFile", BM_EachVerifiesItsOwnFile)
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
        const double processes = g_process_throughput[threads];
        std::printf("%d thread%s verifying 256 MiB files: %.0f MiB/s, scaling %.2f of %d x one thread "
                    "(target >= 0.80); cores busy %.1f; %d process%s %.0f MiB/s, threads/processes %.2f\n",
                    threads, threads == 1 ? " " : "s", rate, rate / (threads * one->second), threads, g_busy[threads],
                    threads, threads == 1 ? "  " : "es", processes, processes > 0 ? rate / processes : 0.0);
    }
    return 0;
}
