// SPDX-License-Identifier: Apache-2.0
// Image hashing on a 1 GiB file held in the page cache:
//  - the file driver's throughput against our SHA-512 over buffers in memory (and OpenSSL's),
//  - the resident memory that the memory driver keeps while it hashes a read-only mapping of
//    the file (the release of hashed pages).
// Machines are shared and noisy: the ratios are taken between medians of repeated runs.
#include "bench_support.hpp"
#include "signed_files.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::kMiB;
constexpr std::size_t kFileSize = 1024 * kMiB;
constexpr int32_t kField = 512 * 1024 * 1024; // one signature field in the middle of the file
constexpr uint16_t kSkip = 515;

std::string g_path;

// Creates the 1 GiB file under the build tree (kept between runs) and reads it once, so that
// every run finds it in the page cache.
bool prepare_file() {
    g_path = bench::exe_folder() + "/hash-bench-1GiB.bin";
    if (!bench::write_payload(g_path, kFileSize, 0x9E3779B97F4A7C15ull)) return false;
    bench::read_through(g_path);
    return true;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kib(const char *key) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Resets the peak resident size to the current one; false where the kernel does not allow it.
bool reset_peak_rss() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

void BM_MemoryDriverOnReadOnlyMapping(benchmark::State &state) {
    const int fd = open(g_path.c_str(), O_RDONLY);
    double worst_growth_mib = 0;
    bool reset = true;
    for (auto _ : state) {
        void *map = mmap(nullptr, kFileSize, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        reset = reset_peak_rss() && reset;
        const long before = status_kib("VmRSS");
        uint8_t digest[64];
        code_sign_compute_sha512_buffer(static_cast<const uint8_t *>(map), static_cast<int32_t>(kFileSize), kField, 0,
                                        kSkip, digest, 0, 0);
        const long peak = status_kib("VmHWM");
        benchmark::DoNotOptimize(digest);
        munmap(map, kFileSize);
        worst_growth_mib = std::max(worst_growth_mib, static_cast<double>(peak - before) / 1024.0);
    }
    close(fd);
    state.counters["peak_rss_growth_MiB"] = worst_growth_mib;
    state.counters["peak_reset"] = reset ? 1 : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// CPU time of this thread, the kernel's share (the copies out of the page cache) included:
// unlike wall time it leaves out the time other processes on a shared machine take.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The file driver against our SHA-512 over the same bytes already mapped into memory (the
// file's own page-cache pages, mapped and populated beforehand), timed in alternation and in
// thread CPU time so that the machine's changing load weighs on both alike.
void BM_FileDriverAgainstBuffer(benchmark::State &state) {
    const int fd = open(g_path.c_str(), O_RDONLY);
    void *map = mmap(nullptr, kFileSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (fd < 0 || map == MAP_FAILED) {
        state.SkipWithError("cannot open or map the file");
        return;
    }
    double file_seconds = 0;
    double buffer_seconds = 0;
    double read_seconds = 0;
    std::vector<uint8_t> chunk(64 * 1024);
    for (auto _ : state) {
        uint8_t digest[64];
        double start = thread_seconds();
        if (code_sign_compute_sha512(fd, kField, 0, kSkip, digest, nullptr, 0, 0) != 0) {
            state.SkipWithError("hashing failed");
            break;
        }
        file_seconds += thread_seconds() - start;
        benchmark::DoNotOptimize(digest);

        start = thread_seconds();
        SHA512_CTX ctx;
        SHA512Init(&ctx);
        SHA512Update(&ctx, map, static_cast<uint32_t>(kFileSize));
        SHA512Final(digest, &ctx);
        buffer_seconds += thread_seconds() - start;
        benchmark::DoNotOptimize(digest);

        // What the reads alone cost: the copy out of the page cache that any read-based hash pays.
        lseek(fd, 0, SEEK_SET);
        start = thread_seconds();
        while (read(fd, chunk.data(), chunk.size()) > 0) {
        }
        read_seconds += thread_seconds() - start;
    }
    munmap(map, kFileSize);
    close(fd);
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(kFileSize);
    state.counters["file_MiB_per_s"] = bytes / file_seconds / static_cast<double>(kMiB);
    state.counters["buffer_MiB_per_s"] = bytes / buffer_seconds / static_cast<double>(kMiB);
    state.counters["ratio"] = buffer_seconds / file_seconds;
    // The best ratio a hash that reads the file in 64 KiB pieces can reach on this machine.
    state.counters["read_bound"] = buffer_seconds / (buffer_seconds + read_seconds);
}

void BM_FileDriverKvoMd5(benchmark::State &state) {
    const int fd = open(g_path.c_str(), O_RDONLY);
    for (auto _ : state) {
        uint8_t digest[64];
        uint8_t md5[16];
        if (code_sign_compute_sha512(fd, kField, 0, kSkip, digest, md5, 0, 1) != 0) {
            state.SkipWithError("hashing failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Our SHA-512 over a buffer of range(0) MiB already in memory.
void BM_Sha512Buffer(benchmark::State &state) {
    const std::vector<uint8_t> buffer(static_cast<std::size_t>(state.range(0)) * kMiB, 0x5C);
    bench::time_sha512(state, buffer);
}

void BM_OpenSslSha512Buffer(benchmark::State &state) {
    std::vector<uint8_t> buffer(static_cast<std::size_t>(state.range(0)) * kMiB, 0x5C);
    for (auto _ : state) {
        uint8_t digest[64];
        unsigned len = 0;
        EVP_Digest(buffer.data(), buffer.size(), digest, &len, EVP_sha512(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

constexpr int kRepetitions = 7;

// The mapping measurement comes first, while the process holds no large buffer.
BENCHMARK(BM_MemoryDriverOnReadOnlyMapping)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDriverAgainstBuffer)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDriverKvoMd5)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha512Buffer)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha512Buffer)->Arg(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare_file, [] { return "cannot create " + g_path; })) return 1;
    bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double ratio = reporter.counter("BM_FileDriverAgainstBuffer", "ratio");
    const double bound = reporter.counter("BM_FileDriverAgainstBuffer", "read_bound");
    const double ours = reporter.counter("BM_Sha512Buffer/1", "bytes_per_second");
    const double openssl = reporter.counter("BM_OpenSslSha512Buffer/1", "bytes_per_second");
    const double growth = reporter.counter("BM_MemoryDriverOnReadOnlyMapping", "peak_rss_growth_MiB");
    const double reset = reporter.counter("BM_MemoryDriverOnReadOnlyMapping", "peak_reset");
    std::printf("\n");
    if (ratio > 0) {
        std::printf("file driver (1 GiB file in the page cache) / our SHA-512 over the same bytes in memory: "
                    "%.3fx (median of %d; target >= 0.95)\n",
                    ratio, kRepetitions);
        std::printf("  the same with the cost of the 64 KiB reads alone added to the in-memory hash: %.3fx\n", bound);
    }
    if (ours > 0 && openssl > 0) {
        std::printf("our SHA-512 / OpenSSL SHA-512 (1 MiB buffer): %.3fx\n", ours / openssl);
    }
    if (reset > 0) {
        std::printf("memory driver over a read-only 1 GiB mapping: peak resident growth %.1f MiB "
                    "(median of 3; target < 32 MiB)\n",
                    growth);
    } else {
        std::printf("memory driver: the peak resident size could not be reset, no measurement\n");
    }
    benchmark::Shutdown();
    return 0;
}
