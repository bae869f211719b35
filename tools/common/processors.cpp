// SPDX-License-Identifier: Apache-2.0
#include "tools/common/processors.hpp"

#include "tools/common/files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sched.h>
#include <thread>
#include <vector>

namespace cstool {
namespace {

// The processors in the process's CPU affinity, or nothing when the system does not say.
std::optional<unsigned> affinity_processors() {
    // The set grows until it holds every processor the kernel knows of.
    for (std::size_t count = 1024; count <= (1u << 20); count *= 2) {
        cpu_set_t *set = CPU_ALLOC(count);
        if (set == nullptr) return std::nullopt;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set);
        const int result = ::sched_getaffinity(0, size, set);
        const int found = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const int err = result == 0 ? 0 : errno;
        CPU_FREE(set);
        if (result == 0) return found > 0 ? std::optional<unsigned>(static_cast<unsigned>(found)) : std::nullopt;
        if (err != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

// The text of a small file of the system's, or nothing.
std::optional<std::string> small_text(const std::string &path) {
    try {
        const std::vector<std::uint8_t> bytes = read_regular_file(path, 4096, "a cgroup file");
        return std::string(bytes.begin(), bytes.end());
    } catch (const FileError &) {
        return std::nullopt;
    }
}

std::optional<unsigned long long> number(std::string_view text) {
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "QUOTA PERIOD" of a cpu.max file as processors (rounded up), or nothing for "max" or a text
// that is not one.
std::optional<unsigned> quota_processors(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto quota = number(text.substr(0, blank));
    const auto period = number(text.substr(blank + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    const unsigned long long processors = std::max(1ull, (*quota + *period - 1) / *period);
    return static_cast<unsigned>(std::min<unsigned long long>(processors, 1u << 20));
}

} // namespace

std::optional<unsigned> cgroup_cpu_limit(std::string_view self_cgroup, const std::string &hierarchy) {
    std::optional<std::string> path;
    while (!self_cgroup.empty()) {
        const std::size_t end = std::min(self_cgroup.find('\n'), self_cgroup.size());
        const std::string_view line = self_cgroup.substr(0, end);
        if (line.starts_with("0::/")) path = std::string(line.substr(3));
        self_cgroup.remove_prefix(std::min(end + 1, self_cgroup.size()));
    }
    if (!path || path->find("/..") != std::string::npos) return std::nullopt;
    std::optional<unsigned> limit;
    std::string level = *path;
    while (true) {
        while (level.size() > 1 && level.back() == '/') level.pop_back();
        const std::string folder = hierarchy + (level == "/" ? "" : level);
        if (const auto text = small_text(folder + "/cpu.max")) {
            if (const auto processors = quota_processors(*text)) limit = std::min(limit.value_or(*processors), *processors);
        }
        if (level == "/") break;
        level.erase(std::max<std::size_t>(level.rfind('/'), 1));
    }
    return limit;
}

unsigned usable_processors() {
    unsigned processors = affinity_processors().value_or(std::max(1u, std::thread::hardware_concurrency()));
    if (const auto cgroup = small_text("/proc/self/cgroup")) {
        if (const auto limit = cgroup_cpu_limit(*cgroup, "/sys/fs/cgroup")) processors = std::min(processors, *limit);
    }
    return std::max(1u, processors);
}

} // namespace cstool
