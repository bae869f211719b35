// SPDX-License-Identifier: Apache-2.0
// Files the tools read and write themselves: regular files only, opened without blocking, read
// within a size limit the caller states, and errors that name the file and the cause.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cstool {

// Why a file of the tool's own could not be used; the kinds are stable words for scripts.
enum class FileProblem {
    cannot_open,     // "cannot_open": it does not exist, or the system refused to open it
    not_regular,     // "not_regular": a directory, a named pipe, a device or a socket
    too_large,       // "too_large": larger than the limit of what it holds
    read_failed,     // "read_failed"
    cannot_write,    // "cannot_write": it could not be created or written
};

std::string_view problem_name(FileProblem problem) noexcept;

// The message names the file and the cause, for example "/dev/zero: not a regular file (a
// character device)".
class FileError : public std::runtime_error {
public:
    FileError(FileProblem problem, const std::string &message) : std::runtime_error(message), problem_(problem) {}
    [[nodiscard]] FileProblem problem() const noexcept { return problem_; }

private:
    FileProblem problem_;
};

// "a directory", "a named pipe", "a character device", ... for a file type of st_mode.
std::string_view file_type_name(unsigned mode) noexcept;

// An open regular file. Opening never blocks (a named pipe or a device is refused before a byte
// is read) and does not follow a symbolic link at the last component when `no_follow` is set.
class InputFile {
public:
    explicit InputFile(const std::string &path, bool no_follow = false);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    [[nodiscard]] const std::string &path() const noexcept { return path_; }
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] int fd() const noexcept { return fd_; }

    // Throws too_large unless size() <= max_size; `what` says what the file holds.
    void check_size(std::uint64_t max_size, std::string_view what) const;
    // The whole file (at most max_size bytes; one byte more is too_large even when the file grew
    // after it was opened).
    [[nodiscard]] std::vector<std::uint8_t> read_all(std::uint64_t max_size, std::string_view what);
    // `size` bytes from `offset` (read_failed when the file holds fewer there).
    [[nodiscard]] std::vector<std::uint8_t> read_at(std::uint64_t offset, std::size_t size) const;
    // Hands the file to `consume` in pieces of at most `chunk` bytes, from the start, in one
    // buffer of that size.
    void read_chunks(std::size_t chunk, const std::function<void(std::span<const std::uint8_t>)> &consume);

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// What opening `path` for reading would meet, as InputFile opens it (never blocking): nothing
// for a regular file that opens, else the error (missing, not permitted, not a regular file).
std::optional<FileError> input_problem(const std::string &path);

// The bytes of a regular file of at most max_size bytes.
std::vector<std::uint8_t> read_regular_file(const std::string &path, std::uint64_t max_size, std::string_view what);

// What lies at a path, without opening it.
enum class PathKind { missing, regular, other };
PathKind path_kind(const std::string &path) noexcept;
// Throws not_regular when something other than a regular file lies at the path (a missing file
// is left to the caller).
void refuse_non_regular(const std::string &path);

// Writes the whole file (created with `mode`, or truncated). Throws cannot_write.
void write_file(const std::string &path, std::span<const std::uint8_t> bytes, unsigned mode = 0644);
void write_text_file(const std::string &path, std::string_view text, unsigned mode = 0644);

// Where temporary files go: $TMPDIR when it is set and not empty, else /tmp.
std::string temp_folder();

// A private folder under $TMPDIR (else /tmp), removed with everything in it when it ends.
// A non-copyable owner of a folder; alike in form to the tests' own owner classes, which the
// tools cannot link.
class PrivateDir {
public:
    PrivateDir();
    ~PrivateDir();
    PrivateDir(const PrivateDir &) = delete;
    PrivateDir &operator=(const PrivateDir &) = delete;
    [[nodiscard]] const std::string &path() const noexcept { return path_; }

private:
    std::string path_;
};

// Removes a regular file (never a directory or anything else); true when it was removed.
bool remove_regular_file(const std::string &path) noexcept;

} // namespace cstool
