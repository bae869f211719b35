// SPDX-License-Identifier: Apache-2.0
// The base package's name and build version, read from the package information file: lines of
// "key : value" where the first line whose key matches counts.
#include <codesign/commands.h>

#include "common/alloc.hpp"
#include "common/device_path.hpp"
#include "common/line_reader.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"

#include <cctype>
#include <cstring>
#include <fcntl.h>

namespace {

constexpr std::size_t kLineBuffer = 128; // lines are read up to 127 characters
// The file lies in a folder others may write: only its first 64 KiB are searched.
constexpr std::size_t kReadLimit = 64 * 1024;

const char *skip_space(const char *p) {
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    return p;
}

// A heap copy of the value of the first line "key<space>:<space>value" in the first 64 KiB of
// the file, one trailing newline removed; null when the file is missing or has no such line.
char *read_package_value(const char *key) {
    const cs::DevicePath file(cs::paths::kPkgInfo);
    const cs::UniqueFd fd(cs::open_regular(file.c_str(), cs::Access::read));
    if (!fd.valid()) return nullptr;
    const std::size_t key_length = std::strlen(key);
    cs::LineReader lines(fd.get(), kReadLimit);
    char line[kLineBuffer];
    while (lines.next(line, sizeof line)) {
        if (std::strncmp(line, key, key_length) != 0) continue;
        const char *p = skip_space(line + key_length);
        if (*p != ':') continue;
        char *value = cs::strdup(skip_space(p + 1));
        if (value != nullptr) {
            const std::size_t n = std::strlen(value);
            if (n > 0 && value[n - 1] == '\n') value[n - 1] = '\0';
        }
        return value;
    }
    return nullptr;
}

} // namespace

extern "C" {

char *cs_get_base_pkg_name(void) { return read_package_value("Name"); }

char *cs_get_base_pkg_version(void) { return read_package_value("Build"); }

} // extern "C"
