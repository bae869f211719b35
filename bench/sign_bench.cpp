// SPDX-License-Identifier: Apache-2.0
// Signing a 1 GiB file with cs-sign against verifying it with `codesign verify-file`, both as
// the programs a user runs, timed in alternation in one run (medians):
//  - sign-file to a new file, and sign-file in place (the envelope written over the one there);
//  - throughput of each against verify-file of the same signed file (target: at least 0.9x);
//  - the peak resident memory of every cs-sign run (target: below 64 MiB);
//  - the same in place with the key in a PKCS#11 token (SoftHSM2, the development production key
//    imported into a token of the benchmark's own) and behind a signing helper (OpenSSL), whose
//    one signature per file is all that changes.
// The previous output is removed before each signing to a new file, outside the timing: freeing
// a 1 GiB file is the file system's work, not the signer's.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "signed_files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The shared benchmark functions this program uses (each program names its own).
using bench::exe_folder;
using bench::folder_of;
using bench::kMiB;
using bench::median;
using bench::read_through;
using bench::slurp;

constexpr std::size_t kFileSize = 1024 * kMiB;
constexpr int kRuns = 5;

std::string g_work;     // generated material
std::string g_cs_sign;  // the signing tool
std::string g_codesign; // the operator tool
std::string g_source;   // the source tree
std::string g_payload;
std::string g_signed;
std::string g_offset; // of the envelope in the signed file
std::string g_size;

struct Run {
    bool ok = false;
    double seconds = 0;
    double peak_mib = 0; // the child's peak resident set
};

// Runs a program with its standard output sent to `out` (a file path) and standard error kept.
Run run(const std::vector<std::string> &args, const std::string &out = "/dev/null") {
    std::vector<char *> argv;
    std::vector<std::string> storage = args;
    for (auto &a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Run r;
    if (pid < 0) return r;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = bench::seconds_since(start);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
    return r;
}

std::string json_field(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": ";
    const auto pos = json.find(needle);
    if (pos == std::string::npos) return "";
    const auto start = pos + needle.size();
    return json.substr(start, json.find_first_of(",}", start) - start);
}

std::vector<std::string> sign_to_new_file() {
    return {g_cs_sign, "sign-file", "--in", g_payload, "--out", g_signed, "--key",
            g_source + "/keys/dev/dev-production-1.pem", "--json"};
}

// The 1 GiB payload (kept between runs), a copy of the demo device, one signing to learn where
// the envelope lies.
bool prepare() {
    const std::string build = exe_folder();
    g_work = build + "/sign-bench";
    g_cs_sign = build + "/../tools/cs-sign/cs-sign";
    g_codesign = build + "/../tools/codesign/codesign";
    g_source = folder_of(folder_of(__FILE__));
    g_payload = g_work + "/payload-1GiB.bin";
    g_signed = g_work + "/signed-1GiB.bin";
    mkdir(g_work.c_str(), 0755);
    for (const auto &tool : {g_cs_sign, g_codesign}) {
        if (access(tool.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "sign_bench: %s not found\n", tool.c_str());
            return false;
        }
    }
    if (!bench::write_payload(g_payload, kFileSize, 0x9E3779B97F4A7C15ull)) return false;
    if (!run({"/bin/rm", "-rf", g_work + "/device"}).ok ||
        !run({"/bin/cp", "-R", g_source + "/examples/device", g_work + "/device"}).ok) {
        return false;
    }
    const std::string json_path = g_work + "/signed.json";
    if (!run(sign_to_new_file(), json_path).ok) return false;
    const std::string json = slurp(json_path);
    g_offset = json_field(json, "envelope_offset");
    g_size = json_field(json, "envelope_size");
    read_through(g_payload);
    read_through(g_signed);
    return !g_offset.empty() && !g_size.empty();
}

struct Figures {
    double to_new = 0, in_place = 0, verify = 0, peak_mib = 0;
};
Figures g_figures;

constexpr const char *kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
// The signer name the development key writes, so that the envelope keeps its size.
constexpr const char *kDevSigner = "CN=CodeSign Development Signing;OU=Development;O=Talvo Systems";

// A token of the benchmark's own holding the development production key, and a signing helper
// that signs with that key through OpenSSL; false when SoftHSM2 is not installed.
bool prepare_token_and_helper() {
    if (access(kSoftHsm, R_OK) != 0) return false;
    const std::string dir = g_work + "/token";
    if (!run({"/bin/rm", "-rf", dir}).ok || mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/tokens").c_str(), 0755) != 0)
        return false;
    const std::string conf = dir + "/softhsm2.conf";
    if (FILE *f = std::fopen(conf.c_str(), "w")) {
        std::fprintf(f, "directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n", dir.c_str());
        std::fclose(f);
    }
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    setenv("CS_SIGN_PKCS11_PIN", "bench-pin", 1);
    const std::string key = g_source + "/keys/dev/dev-production-1.pem";
    const std::string helper = dir + "/helper.sh";
    if (FILE *f = std::fopen(helper.c_str(), "w")) {
        std::fprintf(f, "#!/bin/sh\nexec openssl rsautl -sign -inkey %s 2>/dev/null\n", key.c_str());
        std::fclose(f);
    }
    return chmod(helper.c_str(), 0755) == 0 &&
           run({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", "bench", "--pin", "bench-pin",
                "--so-pin", "bench-so"}).ok &&
           run({"/usr/bin/softhsm2-util", "--import", key, "--token", "bench", "--label", "production", "--id", "01",
                "--pin", "bench-pin"}).ok &&
           run({"/usr/bin/openssl", "pkey", "-in", key, "-pubout", "-out", dir + "/production.pub"}).ok;
}

struct ExternalFigures {
    double token = 0, helper = 0, verify = 0, peak_mib = 0;
};
ExternalFigures g_external;

// One timed command of an alternation: what it runs, what a failure says, whether it signs
// (its peak memory counts).
struct Timed {
    std::vector<std::string> args;
    const char *failure;
    bool signs;
};

// Runs the commands in turn in each iteration (after `before`, untimed) and gives each one's
// median in seconds and the signing commands' peak resident memory; empty after a failure,
// which the state then carries.
std::vector<double> time_in_turn(benchmark::State &state, const std::vector<Timed> &commands, double &peak,
                                 void (*before)() = nullptr) {
    std::vector<std::vector<double>> seconds(commands.size());
    peak = 0;
    for (auto _ : state) {
        if (before != nullptr) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const Run r = run(commands[i].args);
            if (!r.ok) {
                state.SkipWithError(commands[i].failure);
                return {};
            }
            seconds[i].push_back(r.seconds);
            if (commands[i].signs) peak = std::max(peak, r.peak_mib);
        }
    }
    std::vector<double> medians;
    for (const auto &s : seconds) medians.push_back(median(s));
    return medians;
}

std::vector<std::string> verify_signed_file() {
    return {g_codesign, "--device", g_work + "/device", "verify-file", g_signed, "--offset", g_offset, "--size", g_size};
}

void BM_TokenAndHelperAgainstVerifyFile(benchmark::State &state) {
    if (!prepare_token_and_helper()) {
        state.SkipWithError("SoftHSM2 (softhsm2, openssl) is not installed");
        return;
    }
    const std::string dir = g_work + "/token";
    const std::vector<Timed> commands{
        {{g_cs_sign, "sign-file", "--in", g_signed, "--offset", g_offset, "--key",
          std::string("pkcs11:token=bench;object=production?module-path=") + kSoftHsm, "--signer", kDevSigner},
         "sign-file through the token failed", true},
        {verify_signed_file(), "verify-file failed", false},
        {{g_cs_sign, "sign-file", "--in", g_signed, "--offset", g_offset, "--signing-helper", dir + "/helper.sh",
          "--signing-helper-public-key", dir + "/production.pub", "--signer", kDevSigner},
         "sign-file through the helper failed", true},
    };
    double peak = 0;
    const std::vector<double> m = time_in_turn(state, commands, peak);
    if (m.empty()) return;
    g_external = {m[0], m[2], m[1], peak};
    state.counters["sign_token_ms"] = g_external.token * 1e3;
    state.counters["sign_helper_ms"] = g_external.helper * 1e3;
    state.counters["verify_ms"] = g_external.verify * 1e3;
    state.counters["peak_rss_mib"] = peak;
}

void BM_SignFileAgainstVerifyFile(benchmark::State &state) {
    const std::vector<Timed> commands{
        {sign_to_new_file(), "sign-file to a new file failed", true},
        {{g_cs_sign, "sign-file", "--in", g_signed, "--offset", g_offset, "--key",
          g_source + "/keys/dev/dev-production-1.pem"},
         "sign-file in place failed", true},
        {verify_signed_file(), "verify-file failed", false},
    };
    double peak = 0;
    const std::vector<double> m = time_in_turn(state, commands, peak, [] { std::remove(g_signed.c_str()); });
    if (m.empty()) return;
    g_figures = {m[0], m[1], m[2], peak};
    state.counters["sign_new_ms"] = g_figures.to_new * 1e3;
    state.counters["sign_in_place_ms"] = g_figures.in_place * 1e3;
    state.counters["verify_ms"] = g_figures.verify * 1e3;
    state.counters["peak_rss_mib"] = peak;
}

BENCHMARK(BM_SignFileAgainstVerifyFile)->Iterations(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TokenAndHelperAgainstVerifyFile)->Iterations(kRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    if (!bench::initialize(argc, argv, prepare,
                           [] { return "sign_bench: cannot prepare the 1 GiB file under " + g_work; })) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    const Figures &f = g_figures;
    if (f.verify > 0) {
        std::printf("\n1 GiB file, medians of %d alternating runs: codesign verify-file %.0f ms\n", kRuns,
                    f.verify * 1e3);
        std::printf("cs-sign sign-file to a new file %.0f ms: throughput %.2fx of verify-file (target >= 0.9x)\n",
                    f.to_new * 1e3, f.verify / f.to_new);
        std::printf("cs-sign sign-file in place      %.0f ms: throughput %.2fx of verify-file (target >= 0.9x)\n",
                    f.in_place * 1e3, f.verify / f.in_place);
        std::printf("cs-sign peak resident memory %.1f MiB (target < 64 MiB)\n", f.peak_mib);
    }
    const ExternalFigures &e = g_external;
    if (e.verify > 0) {
        std::printf("\nIn place, medians of %d alternating runs: codesign verify-file %.0f ms\n", kRuns, e.verify * 1e3);
        std::printf("key in a PKCS#11 token (SoftHSM2) %.0f ms: throughput %.2fx of verify-file (target >= 0.9x)\n",
                    e.token * 1e3, e.verify / e.token);
        std::printf("signing helper (OpenSSL)          %.0f ms: throughput %.2fx of verify-file (target >= 0.9x)\n",
                    e.helper * 1e3, e.verify / e.helper);
        std::printf("cs-sign peak resident memory %.1f MiB (target < 64 MiB)\n", e.peak_mib);
    }
    benchmark::Shutdown();
    return 0;
}
