// SPDX-License-Identifier: Apache-2.0
// What the benchmarks on large files share: payload files, signing them with cs-sign from
// the development keys (the cs-sign of this build, or the program $CS_SIGN names), a device root
// whose storages hold the development production key, and median timing.
#pragma once

#include <codesign/codesign.h>
#include <codesign/host.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t kMiB = 1u << 20;

struct SignedObject {
    std::string path;
    int32_t env_offset = -1;
    int32_t env_size = -1;
    Bytes bytes; // small objects only
};

inline std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

inline std::string exe_folder() {
    std::vector<char> exe(4096);
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    return folder_of(n > 0 ? std::string(exe.data(), static_cast<std::size_t>(n)) : std::string("./x"));
}

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Bytes read_bytes(const std::string &path) {
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

inline void write_bytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool run(const std::string &command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline long long json_number(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": ";
    const auto pos = json.find(needle);
    return pos == std::string::npos ? -1 : std::stoll(json.substr(pos + needle.size()));
}

// The signing tool and the development keys, found from the benchmark program's place.
class Signer {
public:
    // work: the folder for generated material (made if missing).
    explicit Signer(const std::string &work) : work_(work) {
        const char *tool = std::getenv("CS_SIGN");
        tool_ = tool != nullptr && *tool != '\0' ? tool : exe_folder() + "/../tools/cs-sign/cs-sign";
        keys_ = folder_of(folder_of(__FILE__)) + "/keys/dev";
        mkdir(work_.c_str(), 0755);
    }

    [[nodiscard]] bool usable() const {
        if (access(tool_.c_str(), X_OK) == 0) return true;
        std::fprintf(stderr, "cs-sign not found at %s\n", tool_.c_str());
        return false;
    }
    [[nodiscard]] const std::string &work() const { return work_; }
    [[nodiscard]] std::string key(const char *name) const { return "'" + keys_ + "/" + name + ".pem'"; }

    // Runs cs-sign with its standard output kept in out_file.
    bool cs_sign(const std::string &args, const std::string &out_file = "/dev/null") const {
        return run("'" + tool_ + "' " + args + " > '" + out_file + "'");
    }

    // Records and storages are made anew on every run, over those an earlier run left.
    bool make_record(const std::string &out, const char *pem, const char *type, const char *product,
                     bool sign) const {
        return cs_sign("key-record --key " + key(pem) + " --type " + type + " --product '" + product + "'" +
                       (sign ? " --sign-with " + key("dev-rollover") : std::string()) + " --force --out '" + out + "'");
    }

    bool make_storage(const std::string &out, const std::vector<std::string> &records) const {
        std::string args = "key-storage --force --out '" + out + "'";
        for (const auto &r : records) args += " '" + r + "'";
        return cs_sign(args);
    }

    // Signs in into out with the development production key unless keep is set and an earlier
    // run left both out and its summary.
    bool sign(SignedObject &object, const std::string &in, const std::string &out, bool keep = false) const {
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

    // A device root under work() whose primary and backup storages hold `primary` and whose
    // storage 1 holds the development rollover record; made the host platform's root, with
    // every debug class off.
    bool make_device(const Bytes &primary) const {
        const std::string rollover = work_ + "/rollover.rec";
        if (!make_record(rollover, "dev-rollover", "rollover", "CODESIGN DEV ROLLOVER", false)) return false;
        const std::string root = work_ + "/device";
        run("mkdir -p '" + root + "/platform/keystore' '" + root + "/tmp'");
        write_bytes(root + "/platform/keystore/0", primary);
        write_bytes(root + "/platform/keystore/1", read_bytes(rollover));
        write_bytes(root + "/platform/keystore/2", primary);
        cs_host_set_device_root(root.c_str());
        cs_enable_debug_flag(0x3F, 0);
        return true;
    }

    // The storage of the development production key's record alone.
    bool production_storage(Bytes &storage) const {
        const std::string record = work_ + "/production-1.rec", path = work_ + "/storage-one";
        if (!make_record(record, "dev-production-1", "production", "CODESIGN DEV PRODUCTION 1", true) ||
            !make_storage(path, {record})) {
            return false;
        }
        storage = read_bytes(path);
        return true;
    }

private:
    std::string work_;
    std::string tool_;
    std::string keys_;
};

// A file of `size` pseudo-random bytes from `seed`, kept when an earlier run left it whole.
inline bool write_payload(const std::string &path, std::size_t size, uint64_t seed) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) == size) return true;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<uint8_t> block(kMiB);
    uint64_t x = seed;
    for (std::size_t done = 0; done < size; done += block.size()) {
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
    return true;
}

// Reads a file once so that it sits in the page cache.
inline void read_through(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    std::vector<uint8_t> block(kMiB);
    while (read(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace bench
