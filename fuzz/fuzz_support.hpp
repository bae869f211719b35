// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: quiet standard output with every debug class on, a work folder
// under the build tree, per-process scratch files, the device roots, a reader that takes the
// control fields a target needs from the front of its input, buffer lists cut from an object,
// and the checks that nothing is left in use after a call.
#pragma once

#include <codesign/codesign.h>
#include <codesign/host.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/alloc.hpp"

namespace fuzz {

// A finding the sanitizers cannot see (a wrong result, a broken invariant): stop here so that
// libFuzzer saves the input.
[[noreturn]] inline void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    __builtin_trap();
}

// Reports, dumps and debug messages all go to standard output: send it to /dev/null and turn
// every debug class on, so that the printing paths run on every input.
inline void quiet_and_verbose() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("freopen /dev/null");
        std::abort();
    }
    cs_enable_debug_flag(CS_DEBUG_KEY | CS_DEBUG_ENVELOPE | CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE | CS_DEBUG_SHOW_CMD |
                             CS_DEBUG_REVOCATION,
                         1);
}

inline const std::filesystem::path &work_dir() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path p(CODESIGN_FUZZ_WORK_DIR);
        std::filesystem::create_directories(p);
        return p;
    }();
    return dir;
}

// Writes a whole file; a partial file is never seen by another process (write, then rename).
inline void write_file_atomically(const std::filesystem::path &path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path tmp = path.string() + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
            std::abort();
        }
    }
    std::filesystem::rename(tmp, path);
}

// One file per process under the work folder, rewritten with each input and removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view name)
        : path_(work_dir() / (std::string(name) + "-" + std::to_string(::getpid()) + ".bin")) {}
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Replaces the file's content with bytes.
    void write(std::span<const uint8_t> bytes) const {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", path_.c_str());
            std::abort();
        }
    }
    [[nodiscard]] const char *c_str() const { return path_.c_str(); }

private:
    std::filesystem::path path_;
};

// A device root that scripts/make-fuzz-corpus.sh prepared (the development key storages):
// "keystore" holds version-1 platform storages, "sorrel" the version-2 hardware key source.
inline std::string prepared_device(std::string_view name) {
    const std::filesystem::path root = std::filesystem::path(CODESIGN_FUZZ_DEVICES_DIR) / name;
    if (!std::filesystem::is_directory(root / "platform")) {
        std::fprintf(stderr, "device root %s is missing: run scripts/make-fuzz-corpus.sh first\n", root.c_str());
        std::abort();
    }
    return root.string();
}

// Runs run(false) as it is, then run(true) with one of the library's allocations that the first
// run made failing; which one follows from the input, so that over many inputs every failure
// path meets every kind of input. Nothing may crash or leak either way; checks that compare two
// results are made only when run's argument is false.
template <typename Run> void run_then_fail_an_allocation(const uint8_t *data, size_t size, Run run) {
    cs::test::fail_allocation(0);
    run(false);
    const unsigned count = cs::test::allocations();
    if (count == 0) {
        return;
    }
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    cs::test::fail_allocation(1 + hash % count);
    run(true);
    cs::test::fail_allocation(0);
}

// Makes the library's allocation number n, counted from here, fail while call runs (0: none);
// returns call's result and whether the failure was reached.
template <typename Call> auto with_failing_allocation(unsigned n, Call call, bool &failed) {
    cs::test::fail_allocation(n);
    const auto result = call();
    failed = n != 0 && cs::test::allocations() >= n;
    cs::test::fail_allocation(0);
    return result;
}

// Takes control fields from the front of an input; past its end every field reads as zero.
class InputReader {
public:
    InputReader(const uint8_t *data, size_t size) : bytes_(data, size) {}

    uint8_t u8() {
        if (bytes_.empty()) {
            return 0;
        }
        const uint8_t v = bytes_.front();
        bytes_ = bytes_.subspan(1);
        return v;
    }
    uint16_t u16() {
        const uint16_t high = u8();
        return static_cast<uint16_t>((high << 8) | u8());
    }
    uint32_t u32() {
        const uint32_t high = u16();
        return (high << 16) | u16();
    }
    // The next N bytes; those past the end of the input read as zero.
    template <size_t N> std::array<uint8_t, N> bytes() {
        std::array<uint8_t, N> out{};
        const std::span<const uint8_t> taken = take(N);
        std::copy(taken.begin(), taken.end(), out.begin());
        return out;
    }
    // The next count bytes, or all that is left when fewer remain.
    std::span<const uint8_t> take(size_t count) {
        const std::span<const uint8_t> taken = bytes_.first(std::min(count, bytes_.size()));
        bytes_ = bytes_.subspan(taken.size());
        return taken;
    }
    // Whatever the control fields left: the object under test.
    [[nodiscard]] std::span<const uint8_t> rest() const { return bytes_; }

private:
    std::span<const uint8_t> bytes_;
};

// Where an empty object's bytes lie: the library refuses a null buffer, so an empty vector
// still needs an address.
inline const uint8_t *bytes_of(const std::vector<uint8_t> &v) {
    static const uint8_t nothing[1] = {};
    return v.empty() ? nothing : v.data();
}

// An object cut into a buffer list: pieces of the lengths read from lengths (each at most what
// is left), then one piece with the rest. Every piece is a heap block of its own, so that a
// read across the end of one piece is caught rather than landing in the next.
class BufferList {
public:
    BufferList(std::span<const uint8_t> object, InputReader &lengths, unsigned pieces) {
        std::span<const uint8_t> rest = object;
        for (unsigned i = 0; i < pieces; ++i) {
            const size_t length = std::min<size_t>(lengths.u16(), rest.size());
            pieces_.emplace_back(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
            rest = rest.subspan(length);
        }
        pieces_.emplace_back(rest.begin(), rest.end());
        for (const auto &piece : pieces_) {
            list_.push_back({piece.data(), static_cast<int32_t>(piece.size())});
        }
    }
    [[nodiscard]] const code_sign_buflist *list() const { return list_.data(); }

private:
    std::vector<std::vector<uint8_t>> pieces_;
    std::vector<code_sign_buflist> list_;
};

// After a verification: every big-number record released and every key storage closed.
inline void expect_nothing_left_open() {
    if (RsaLibCountBigNumInUse != 0) {
        fail("big-number records left in use");
    }
    if (cs_host_open_storage_handles() != 0) {
        fail("key storage left open");
    }
}

} // namespace fuzz
