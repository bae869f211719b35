// SPDX-License-Identifier: Apache-2.0
#include "tools/common/files.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cstool {
namespace {

// Reads errno, so it must run right after the failed call, before anything else can overwrite it.
std::string cause(const std::string &path, std::string_view what) {
    return path + ": " + std::string(what) + ": " + std::strerror(errno);
}

// Picks the largest unit that divides the limit evenly, so the message is never rounded: 65536
// gives "64 KiB", while 1536 leaves 512 over a whole KiB and gives "1536 bytes".
std::string size_limit_text(std::uint64_t max_size) {
    if (max_size % (1u << 20) == 0) return std::to_string(max_size >> 20) + " MiB";
    if (max_size % (1u << 10) == 0) return std::to_string(max_size >> 10) + " KiB";
    return std::to_string(max_size) + " bytes";
}

FileError too_large(const std::string &path, std::uint64_t max_size, std::string_view what) {
    return FileError(FileProblem::too_large,
                     path + ": larger than " + size_limit_text(max_size) + ", the most " + std::string(what) + " holds");
}

FileError not_regular(const std::string &path, unsigned mode) {
    return FileError(FileProblem::not_regular, path + ": not a regular file (" + std::string(file_type_name(mode)) + ")");
}

// One read, retried when a signal interrupts it.
ssize_t read_some(int fd, void *buffer, std::size_t count) {
    while (true) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

} // namespace

std::string_view problem_name(FileProblem problem) noexcept {
    switch (problem) {
    case FileProblem::cannot_open: return "cannot_open";
    case FileProblem::not_regular: return "not_regular";
    case FileProblem::too_large: return "too_large";
    case FileProblem::read_failed: return "read_failed";
    case FileProblem::cannot_write: return "cannot_write";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator lacks its word.
    return "cannot_open";
}

std::string_view file_type_name(unsigned mode) noexcept {
    // S_IFMT masks off the permission bits; without it no st_mode with permissions set would match
    // a case.
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a named pipe";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "an unknown kind of file";
    }
}

InputFile::InputFile(const std::string &path, bool no_follow) : path_(path) {
    // Non-blocking: a named pipe without a writer or a device would otherwise hold the open.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (no_follow ? O_NOFOLLOW : 0);
    fd_ = ::open(path.c_str(), flags);
    // O_NOFOLLOW makes open fail on a symbolic link, so a refused link ends here as cannot_open,
    // not as not_regular.
    if (fd_ < 0) throw FileError(FileProblem::cannot_open, cause(path, "cannot open"));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        // The error is built before close, which may change errno. The descriptor is closed by
        // hand because the destructor does not run for an object whose constructor throws.
        const FileError error(FileProblem::read_failed, cause(path, "cannot query"));
        ::close(fd_);
        throw error;
    }
    // The type comes from the open descriptor, not from the path, so it describes the very file
    // that will be read even if the path is replaced meanwhile.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw not_regular(path, st.st_mode);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void InputFile::check_size(std::uint64_t max_size, std::string_view what) const {
    if (size_ > max_size) throw too_large(path_, max_size, what);
}

// Reads from the descriptor's current offset, which is 0 after opening, so it has to come before
// any other call that moves the offset. The recorded size sets the buffer, and the probe at the
// end detects growth.
std::vector<std::uint8_t> InputFile::read_all(std::uint64_t max_size, std::string_view what) {
    // Checked before the allocation, so an oversized file costs no memory.
    check_size(max_size, what);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    std::size_t done = 0;
    // read may return fewer bytes than asked, so the loop goes on until the buffer is full or the
    // file ends.
    while (done < bytes.size()) {
        const ssize_t n = read_some(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw FileError(FileProblem::read_failed, cause(path_, "cannot read"));
        if (n == 0) break; // it shrank since it was opened: what is there
        done += static_cast<std::size_t>(n);
    }
    // Cuts off the zero bytes that were never filled when the file turned out shorter.
    bytes.resize(done);
    if (done == size_) {
        // It may have grown: one more byte is more than was measured.
        std::uint8_t extra = 0;
        const ssize_t n = read_some(fd_, &extra, 1);
        if (n < 0) throw FileError(FileProblem::read_failed, cause(path_, "cannot read"));
        if (n > 0) {
            // Tells growth past the limit from mere growth. With max_size 100, a file measured at
            // 100 that yields one more byte is too_large; one measured at 60 is read_failed, as 61
            // still fits.
            if (done + 1 > max_size) throw too_large(path_, max_size, what);
            throw FileError(FileProblem::read_failed, path_ + ": changed while it was read");
        }
    }
    return bytes;
}

// Uses pread, which takes its own offset and leaves the descriptor's position alone; that is why
// it can be const and mixed freely with the sequential reads. A short result is an error here,
// unlike in read_all.
std::vector<std::uint8_t> InputFile::read_at(std::uint64_t offset, std::size_t size) const {
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(FileProblem::read_failed, cause(path_, "cannot read"));
        if (n == 0) throw FileError(FileProblem::read_failed, path_ + ": shorter than it was a moment ago");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Reads until the end of the file, not to the recorded size, and applies no limit. `chunk` must be
// above zero, as a read of 0 bytes looks like the end. The span points into the reused buffer, so
// `consume` must copy what it wants to keep.
void InputFile::read_chunks(std::size_t chunk, const std::function<void(std::span<const std::uint8_t>)> &consume) {
    std::vector<std::uint8_t> buffer(chunk);
    while (true) {
        const ssize_t n = read_some(fd_, buffer.data(), buffer.size());
        if (n < 0) throw FileError(FileProblem::read_failed, cause(path_, "cannot read"));
        if (n == 0) return;
        consume(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    }
}

std::optional<FileError> input_problem(const std::string &path) {
    try {
        const InputFile file(path);
    } catch (const FileError &e) {
        return e;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> read_regular_file(const std::string &path, std::uint64_t max_size, std::string_view what) {
    InputFile file(path);
    return file.read_all(max_size, what);
}

// Follows symbolic links, so a link to a regular file is regular. Any failure of stat counts as
// missing, a dangling link included.
PathKind path_kind(const std::string &path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
    return S_ISREG(st.st_mode) ? PathKind::regular : PathKind::other;
}

void refuse_non_regular(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw not_regular(path, st.st_mode);
}

// Truncates in place: the old content is gone once open succeeds, and a failure later leaves a
// partial file behind. `mode` matters just when the file is created, and the umask reduces it.
void write_file(const std::string &path, std::span<const std::uint8_t> bytes, unsigned mode) {
    // With O_NONBLOCK, opening a named pipe that has no reader fails at once instead of waiting
    // for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          static_cast<mode_t>(mode));
    if (fd < 0) throw FileError(FileProblem::cannot_write, cause(path, "cannot create"));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 counts as failure too, since retrying without progress could loop forever.
        if (n <= 0) {
            const FileError error(FileProblem::cannot_write, cause(path, "cannot write"));
            ::close(fd);
            throw error;
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error first at close, so its result decides whether
    // the write succeeded.
    if (::close(fd) != 0) throw FileError(FileProblem::cannot_write, cause(path, "cannot write"));
}

void write_text_file(const std::string &path, std::string_view text, unsigned mode) {
    write_file(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()),
               mode);
}

std::string temp_folder() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

PrivateDir::PrivateDir() {
    std::string pattern = temp_folder() + "/cstool.XXXXXX";
    // mkdtemp replaces the six X in place and creates the folder with mode 0700, so `pattern`
    // holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw FileError(FileProblem::cannot_write, cause(pattern, "cannot create a private folder"));
    }
    path_ = pattern;
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal in `ec` instead of throwing, which a
    // destructor must not do; the result is ignored.
    std::filesystem::remove_all(path_, ec);
}

bool remove_regular_file(const std::string &path) noexcept {
    struct stat st {};
    // lstat does not follow links, so a symbolic link is left in place and gives false, even when
    // it points to a regular file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(path.c_str()) == 0;
}

} // namespace cstool
