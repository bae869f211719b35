// SPDX-License-Identifier: Apache-2.0
// Files and folders under the device root.
#include "host/device_files.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cs::host {

// Joins paths below the device root and reads what lies there, as raw bytes or as one decimal
// number. under_root works on text alone and doesn't touch the disk. read_decimal takes its bytes
// from read_file, and both report failure as an absent value instead of an error code.
std::string under_root(std::string_view relative) {
    std::string path(trimmed_root());
    path += '/';
    path += relative;
    return path;
}

bool is_directory(const std::string &path) noexcept {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::vector<uint8_t>> read_file(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::vector<uint8_t>> content;
    // Opening a folder read-only can succeed, so the type is checked on the open descriptor. An
    // empty regular file gives a present but empty vector.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        content.emplace();
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                // A failed read drops the bytes gathered so far, so callers never get a partial
                // file.
                content.reset();
                break;
            }
            if (n == 0) {
                break;
            }
            content->insert(content->end(), chunk, chunk + n);
        }
    }
    ::close(fd);
    return content;
}

std::optional<long long> read_decimal(const std::string &path) {
    const auto content = read_file(path);
    if (!content) {
        return std::nullopt;
    }
    const char *first = reinterpret_cast<const char *>(content->data());
    const char *last = first + content->size();
    // std::isspace is undefined for negative values, which a plain char may hold.
    const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (first != last && is_space(*first)) {
        ++first;
    }
    while (last != first && is_space(last[-1])) {
        --last;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The number must fill the whole trimmed text: " 42\n" gives 42, while "42x" stops at the x
    // and is refused.
    if (first == last || ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return value;
}

uint8_t *malloc_copy(const std::vector<uint8_t> &bytes) noexcept {
    auto *copy = static_cast<uint8_t *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy != nullptr && !bytes.empty()) {
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    return copy;
}

} // namespace cs::host
