// SPDX-License-Identifier: Apache-2.0
// Releasing the pages a hashing has passed, where they are read back from a file: what the
// process's own mapping list (/proc/self/smaps) says about a range of memory.
//
// Each mapping there is a header line "start-end perms offset dev inode [path]" followed by
// "Key: value" lines; a private mapping's "Anonymous:" line counts the pages it holds as private
// copies (written at some time), which a release would lose.
#include "verify/page_release.hpp"

#include "common/checked.hpp"
#include "common/line_reader.hpp"
#include "common/syscalls.hpp"
#include "common/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <codesign/diag.h>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace cs {

namespace {

constexpr const char *kMappingList = "/proc/self/smaps";

// Reads whole lines, each cut to the buffer's capacity; the cut-off rest of a long line
// (only its first fields are of interest) is passed over.
class Lines {
public:
    explicit Lines(int fd) noexcept : reader_(fd) {}

    // The next line without its newline; false at the end of the input.
    bool next(std::string_view &line) noexcept {
        if (!reader_.next(line_.data(), line_.size())) {
            return false;
        }
        std::string_view text(line_.data());
        if (text.ends_with('\n')) {
            text.remove_suffix(1);
        } else {
            std::array<char, 256> rest{};
            while (reader_.next(rest.data(), rest.size()) && !std::string_view(rest.data()).ends_with('\n')) {
            }
        }
        line = text;
        return true;
    }

private:
    LineReader reader_;
    std::array<char, 256> line_{};
};

// Splits off the text up to the next blank (blanks before it are dropped).
std::string_view next_field(std::string_view &rest) noexcept {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    return field;
}

// A whole field as an unsigned number in base 10 or 16 (lower-case digits, as the kernel
// writes them); false for an empty field, another character or an overflow.
template <typename T> bool parse_number(std::string_view text, T &out, unsigned base) noexcept {
    T value = 0;
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        if (digit >= base || !checked_mul(value, T{base}, value) || !checked_add(value, T{digit}, value)) {
            return false;
        }
    }
    out = value;
    return !text.empty();
}

bool is_header(std::string_view line) noexcept {
    return !line.empty() && ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f'));
}

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string_view perms;
    std::uint64_t inode = 0;
};

bool parse_header(std::string_view line, Mapping &m) noexcept {
    const std::string_view range = next_field(line);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || !parse_number(range.substr(0, dash), m.start, 16) ||
        !parse_number(range.substr(dash + 1), m.end, 16)) {
        return false;
    }
    m.perms = next_field(line);
    next_field(line); // file offset
    next_field(line); // device
    return m.perms.size() >= 4 && parse_number(next_field(line), m.inode, 10);
}

// The value of an "Anonymous:       0 kB" line.
bool parse_anonymous(std::string_view line, std::uint64_t &kib) noexcept {
    constexpr std::string_view key = "Anonymous:";
    if (!line.starts_with(key)) {
        return false;
    }
    line.remove_prefix(key.size());
    return parse_number(next_field(line), kib, 10);
}

} // namespace

bool pages_read_back_from_file(const void *begin, std::size_t size) noexcept {
    const auto first = reinterpret_cast<std::uintptr_t>(begin);
    const UniqueFd fd(sys::open(kMappingList, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    Lines reader(fd.get());
    std::string_view line;
    bool found = false;
    while (reader.next(line)) {
        if (is_header(line)) {
            if (found) {
                return false; // the mapping's entry ended without its Anonymous line
            }
            Mapping m;
            if (!parse_header(line, m) || first < m.start || first >= m.end) {
                continue;
            }
            const bool eligible = size <= m.end - first && m.perms[0] == 'r' && m.perms[1] != 'w' && m.inode != 0;
            if (!eligible) {
                return false;
            }
            if (m.perms[3] == 's') {
                return true; // a shared mapping holds the file's own pages
            }
            found = true;
            continue;
        }
        std::uint64_t kib = 0;
        if (found && parse_anonymous(line, kib)) {
            return kib == 0;
        }
    }
    return false;
}

namespace {

constexpr int64_t kReleaseStep = 1 << 20; // 1 MiB

} // namespace

PageRelease::PageRelease(std::span<const uint8_t> object) noexcept
    : base_(reinterpret_cast<std::uintptr_t>(object.data())), page_(static_cast<std::uintptr_t>(getpagesize())) {
    // The mark starts at the first page boundary after the buffer's start (a whole page in
    // when the buffer starts on one).
    mark_ = static_cast<int64_t>(page_ - base_ % page_);
#ifdef MADV_DONTNEED
    // Looking at the mappings costs a read of the kernel's list: only for buffers that reach
    // a release at all.
    const auto size = static_cast<int64_t>(object.size());
    enabled_ = size - mark_ > kReleaseStep && pages_read_back_from_file(object.data(), object.size());
#endif
}

void PageRelease::hashed_up_to(int64_t position) noexcept {
    if (!enabled_ || position - mark_ <= kReleaseStep) {
        return;
    }
#ifdef MADV_DONTNEED
    const std::uintptr_t start = base_ + static_cast<std::uintptr_t>(mark_);
    const std::uintptr_t end = (base_ + static_cast<std::uintptr_t>(position)) & ~(page_ - 1);
    if (end > start && ::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\nmadvise failed for addr %p error %s", reinterpret_cast<void *>(start),
                       std::strerror(errno));
    }
#endif
    mark_ += kReleaseStep;
}

} // namespace cs
