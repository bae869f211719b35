// Whole-object verification:
//  - a signed 1 GiB file in the page cache through cs_verify_digital_signature_file against
//    `openssl dgst -sha512 -verify` on the same file with the same key, timed in alternation
//    in one run (medians; target: at most 1.05x);
//  - what key storage costs: a small buffer verified against a storage of one record and against
//    one of 100 records of another key type before it. Skipped records must cost less than one
//    RSA verification in all (the difference is printed beside one RSA verification's time).
// The keys, records and signed objects are made with cs-sign from the development keys (the
// one of this build, or the program $CS_SIGN names).
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kFileSize = 1024 * kMiB;
constexpr int kFileRuns = 7;

std::string g_build;   // the bench program's folder
std::string g_work;    // generated material
std::string g_cs_sign; // the signing tool
std::string g_keys;    // keys/dev of the source tree

struct SignedObject {
    std::string path;
    int32_t env_offset = -1;
    int32_t env_size = -1;
    Bytes bytes; // small objects only
};
SignedObject g_big;
SignedObject g_small;
Bytes g_storage_one;
Bytes g_storage_many;

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

std::string exe_folder() {
    std::vector<char> exe(4096);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    return folder_of(n > 0 ? std::string(exe.data(), static_cast<std::size_t>(n)) : std::string("./x"));
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes read_bytes(const std::string &path) {
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

void write_bytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool run(const std::string &command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs cs-sign with its standard output kept in out_file.
bool cs_sign(const std::string &args, const std::string &out_file = "/dev/null") {
    return run("'" + g_cs_sign + "' " + args + " > '" + out_file + "'");
}

long long json_number(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": ";
    const auto pos = json.find(needle);
    return pos == std::string::npos ? -1 : std::stoll(json.substr(pos + needle.size()));
}

std::string key(const char *name) { return "'" + g_keys + "/" + name + ".pem'"; }

bool make_record(const std::string &out, const char *pem, const char *type, const char *product, bool sign) {
    return cs_sign("key-record --key " + key(pem) + " --type " + type + " --product '" + product + "'" +
                   (sign ? " --sign-with " + key("dev-rollover") : std::string()) + " --out '" + out + "'");
}

bool make_storage(const std::string &out, const std::vector<std::string> &records) {
    std::string args = "key-storage --out '" + out + "'";
    for (const auto &r : records) args += " '" + r + "'";
    return cs_sign(args);
}

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Signs in into out unless keep is set and an earlier run left both out and its summary.
bool sign(SignedObject &object, const std::string &in, const std::string &out, bool keep = false) {
    const std::string json_path = out + ".json";
    if (!(keep && exists(out) && exists(json_path)) &&
        !cs_sign("sign-file --in '" + in + "' --out '" + out + "' --key " + key("dev-production-1") + " --json",
                 json_path)) {
        return false;
    }
    const std::string json = slurp(json_path);
    object.path = out;
    object.env_offset = static_cast<int32_t>(json_number(json, "envelope_offset"));
    object.env_size = static_cast<int32_t>(json_number(json, "envelope_size"));
    return object.env_offset > 0 && object.env_size > 0;
}

void read_through(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<uint8_t> block(kMiB);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

// The 1 GiB payload (kept between runs), signed once; the OpenSSL signature over the same signed
// file with the same key; the key records and storages; the device root.
bool prepare() {
    g_build = exe_folder();
    g_work = g_build + "/verify-bench";
    const char *tool = std::getenv("CS_SIGN"); // another build's cs-sign, when this one has none
    g_cs_sign = tool != nullptr && *tool != '\0' ? tool : g_build + "/../tools/cs-sign/cs-sign";
    g_keys = folder_of(folder_of(__FILE__)) + "/keys/dev";
    mkdir(g_work.c_str(), 0755);
    if (access(g_cs_sign.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "cs-sign not found at %s\n", g_cs_sign.c_str());
        return false;
    }

    const std::string payload = g_work + "/payload-1GiB.bin";
    struct stat st {};
    if (stat(payload.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != kFileSize) {
        const int fd = open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        std::vector<uint8_t> block(kMiB);
        uint64_t x = 0x243F6A8885A308D3ull;
        for (std::size_t done = 0; done < kFileSize; done += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(&block[i], &x, 8);
            }
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                close(fd);
                return false;
            }
        }
        close(fd);
    }
    const std::string big = g_work + "/signed-1GiB.bin";
    const std::string pub = g_work + "/production-1.pub.pem";
    const std::string sig = g_work + "/signed-1GiB.sig";
    if (!exists(big) || !exists(big + ".json")) std::remove(sig.c_str()); // made again below
    if (!sign(g_big, payload, big, true)) return false;
    if (!exists(sig) || !exists(pub)) {
        if (!run("openssl pkey -in " + key("dev-production-1") + " -pubout -out '" + pub + "'") ||
            !run("openssl dgst -sha512 -sign " + key("dev-production-1") + " -out '" + sig + "' '" + big + "'")) {
            return false;
        }
    }

    const std::string small_payload = g_work + "/payload-4KiB.bin";
    Bytes small(4096);
    for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint8_t>(i * 131 + 7);
    write_bytes(small_payload, small);
    if (!sign(g_small, small_payload, g_work + "/signed-4KiB.bin")) return false;
    g_small.bytes = read_bytes(g_small.path);

    const std::string p1 = g_work + "/production-1.rec", special = g_work + "/special.rec";
    const std::string rollover = g_work + "/rollover.rec";
    if (!make_record(p1, "dev-production-1", "production", "CODESIGN DEV PRODUCTION 1", true) ||
        !make_record(special, "dev-special", "special", "CODESIGN DEV SPECIAL KEY 1", true) ||
        !make_record(rollover, "dev-rollover", "rollover", "CODESIGN DEV ROLLOVER", false)) {
        return false;
    }
    std::vector<std::string> many(100, special);
    many.push_back(p1);
    const std::string one_path = g_work + "/storage-one", many_path = g_work + "/storage-many";
    if (!make_storage(one_path, {p1}) || !make_storage(many_path, many)) return false;
    g_storage_one = read_bytes(one_path);
    g_storage_many = read_bytes(many_path);

    const std::string root = g_work + "/device";
    run("mkdir -p '" + root + "/platform/keystore' '" + root + "/tmp'");
    write_bytes(root + "/platform/keystore/0", g_storage_one);
    write_bytes(root + "/platform/keystore/1", read_bytes(rollover));
    write_bytes(root + "/platform/keystore/2", g_storage_one);
    cs_host_set_device_root(root.c_str());
    cs_enable_debug_flag(0x3F, 0);
    read_through(big);
    return true;
}

void use_primary(const Bytes &storage) { write_bytes(g_work + "/device/platform/keystore/0", storage); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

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

// Prints as the console reporter does and keeps the median real time of every benchmark.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.emplace_back(run.run_name.function_name, run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median real time in microseconds (the unit the benchmarks report in), or 0.
    [[nodiscard]] double micros(const std::string &name) const {
        for (const auto &[n, t] : medians_) {
            if (n == name) return t;
        }
        return 0;
    }

private:
    std::vector<std::pair<std::string, double>> medians_;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "verify_bench: cannot prepare the signed objects under %s\n", g_work.c_str());
        return 1;
    }
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n");
    if (g_file_ratio > 0) {
        std::printf("1 GiB file verification: ours %.1f ms, openssl dgst -sha512 -verify %.1f ms: %.3fx "
                    "(medians of %d alternating runs; target <= 1.05x)\n",
                    g_file_ours * 1e3, g_file_openssl * 1e3, g_file_ratio, kFileRuns);
    }
    const double one = reporter.micros("BM_SmallBufferOneRecord");
    const double many = reporter.micros("BM_SmallBufferHundredOtherTypeRecordsFirst");
    const double rsa = reporter.micros("BM_OneRsaVerification");
    if (one > 0 && many > 0 && rsa > 0) {
        std::printf("100 records of another key type cost %.1f us more than one record; one RSA verification "
                    "takes %.1f us (target: the difference below one RSA verification)\n",
                    many - one, rsa);
    }
    benchmark::Shutdown();
    return 0;
}
