// SPDX-License-Identifier: Apache-2.0
// The image header walk on hostile headers. A 256 MiB header made of nothing but one-byte TLVs
// (the most TLVs a header can hold, in the page cache) is walked by the image locator to its
// end; the peer is reading the same file once in 64 KiB pieces. The walk reads it once too and
// then takes every 12-byte TLV in turn, each step depending on the length before it, so it runs
// at a multiple of the read (target: within 16 x, that is at least a few hundred MiB/s, where
// the walk of two system calls per field took minutes per GiB). A sparse 4 GiB file whose
// header is all zeros is refused at its first TLV (target: under a millisecond, whatever its
// size).
#include "bench_support.hpp"
#include "signed_files.hpp"

#include <benchmark/benchmark.h>
#include <codesign/codesign.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kDenseSize = 144 + 12 * ((256 * bench::kMiB - 144) / 12);
constexpr std::uint64_t kSparseSize = std::uint64_t{4} << 30;

std::string g_dense;
std::string g_sparse;

void put_be32(bench::Bytes &bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

bool prepare() {
    const std::string folder = bench::exe_folder();
    g_dense = folder + "/header-walk-dense.bin";
    g_sparse = folder + "/header-walk-sparse.bin";
    bench::Bytes dense(kDenseSize, 0);
    put_be32(dense, 64, static_cast<std::uint32_t>(kDenseSize));
    for (std::size_t at = 144; at + 12 <= kDenseSize; at += 12) {
        put_be32(dense, at, 1);
        put_be32(dense, at + 4, 1);
    }
    bench::write_bytes(g_dense, dense);
    bench::read_through(g_dense);
    bench::Bytes head(68, 0);
    put_be32(head, 64, 0xFFFFFFFFu);
    bench::write_bytes(g_sparse, head);
    return ::truncate(g_sparse.c_str(), static_cast<off_t>(kSparseSize)) == 0;
}

cs_status locate(const std::string &path) {
    code_sign_envelope_ env{};
    const cs_status status = code_sign_get_image_envelope(path.c_str(), &env, nullptr, nullptr, 0);
    cs_cleanup_signature_envelope(&env);
    return status;
}

void BM_LocatorWalksDenseHeader(benchmark::State &state) {
    for (auto _ : state) {
        if (locate(g_dense) != 4) {
            state.SkipWithError("the walk did not end with status 4");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDenseSize));
}

// The peer: the same file read once, in the pieces the walk reads.
void BM_ReadFileOnce(benchmark::State &state) {
    std::vector<char> piece(64 * 1024);
    for (auto _ : state) {
        const int fd = ::open(g_dense.c_str(), O_RDONLY);
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;) total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDenseSize));
}

void BM_LocatorRefusesSparseZeroHeader(benchmark::State &state) {
    for (auto _ : state) {
        if (locate(g_sparse) != 1) {
            state.SkipWithError("the sparse header was not refused");
            return;
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare,
                           [] { return std::string("header_walk_bench: cannot write the header files"); })) {
        return 1;
    }
    bench::MedianReporter reporter;
    benchmark::RegisterBenchmark("BM_LocatorWalksDenseHeader", BM_LocatorWalksDenseHeader)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ReadFileOnce", BM_ReadFileOnce)->Repetitions(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_LocatorRefusesSparseZeroHeader", BM_LocatorRefusesSparseZeroHeader)
        ->Repetitions(5)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double walk = reporter.real_time("BM_LocatorWalksDenseHeader");
    const double read = reporter.real_time("BM_ReadFileOnce");
    const double sparse = reporter.real_time("BM_LocatorRefusesSparseZeroHeader");
    std::printf("\nheader walk of %zu MiB of one-byte TLVs: %.1f ms, %.2f x reading the file once (%.1f ms; "
                "target <= 16); sparse 4 GiB zero header refused in %.1f us\n",
                kDenseSize / bench::kMiB, walk, read > 0 ? walk / read : 0.0, read, sparse);
    std::remove(g_sparse.c_str());
    return 0;
}
