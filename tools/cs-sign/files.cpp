// SPDX-License-Identifier: Apache-2.0
#include "files.hpp"

#include "errors.hpp"
#include "tools/common/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cssign {

namespace {

std::string kind_of(mode_t mode) { return std::string(cstool::file_type_name(mode)); }

void write_all(int fd, uint64_t offset, std::span<const uint8_t> data, const std::string &path) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail_errno("write", path, n < 0 ? errno : ENOSPC);
        data = data.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

// A failed open: what the path is when it is not a regular file, else the system's reason.
[[noreturn]] void fail_open(const std::string &use, const std::string &verb, const std::string &path, int err) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Failure("cannot " + use + " '" + path + "': it is " + kind_of(st.st_mode));
    fail_errno(verb, path, err);
}

} // namespace

void fail_errno(const std::string &verb, const std::string &path, int err) {
    throw Failure("cannot " + verb + " '" + path + "': " + std::strerror(err));
}

mode_t creation_mode(mode_t mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

void append_to_file(const std::string &path, std::span<const uint8_t> data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) fail_open("append to", "append to", path, errno);
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail_errno("append to", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure("cannot append to '" + path + "': it is " + kind_of(st.st_mode));
    }
    try {
        while (!data.empty()) {
            const ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail_errno("append to", path, n < 0 ? errno : ENOSPC);
            data = data.subspan(static_cast<size_t>(n));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) fail_errno("append to", path, errno);
}

mode_t output_mode(const std::string &target, mode_t mode) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return creation_mode(mode);
}

InputFile InputFile::open(const std::string &path, bool writable) {
    InputFile file;
    file.path_ = path;
    // Non-blocking, so that a named pipe or a device is refused instead of waited on.
    file.fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd_ < 0) fail_open("read", writable ? "open for writing" : "open", path, errno);
    struct stat st{};
    if (::fstat(file.fd_, &st) != 0) fail_errno("read", path, errno);
    if (!S_ISREG(st.st_mode)) throw Failure("cannot read '" + path + "': it is " + kind_of(st.st_mode));
    const int flags = ::fcntl(file.fd_, F_GETFL);
    if (flags >= 0) ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK);
    file.size_ = static_cast<uint64_t>(st.st_size);
    file.mode_ = st.st_mode & 07777;
    file.dev_ = st.st_dev;
    file.ino_ = st.st_ino;
    file.mtime_ = st.st_mtim;
    return file;
}

InputFile::InputFile(InputFile &&other) noexcept
    : fd_(other.fd_), size_(other.size_), mode_(other.mode_), dev_(other.dev_), ino_(other.ino_),
      mtime_(other.mtime_), path_(std::move(other.path_)) {
    other.fd_ = -1;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::same_file(const std::string &other) const {
    struct stat st{};
    return ::stat(other.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void InputFile::read_at(uint64_t offset, std::span<uint8_t> out) const {
    while (!out.empty()) {
        ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno("read", path_, errno);
        if (n == 0)
            throw Failure("cannot read '" + path_ + "': it ended at " + std::to_string(offset) + " bytes (" +
                          std::to_string(size_) + " expected); was it changed while being read?");
        out = out.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

void InputFile::check_unchanged() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) fail_errno("read", path_, errno);
    if (static_cast<uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
        throw Failure("'" + path_ + "' changed while it was being signed; nothing was written");
}

void InputFile::write_at(uint64_t offset, std::span<const uint8_t> data) const { write_all(fd_, offset, data, path_); }

void InputFile::truncate(uint64_t size) const {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail_errno("truncate", path_, errno);
}

OutputFile::OutputFile(std::string target, mode_t mode) : target_(std::move(target)) {
    const auto slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    struct stat st{};
    if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Failure("cannot write '" + target_ + "': it is " + kind_of(st.st_mode));
    std::string pattern = dir + "." + name + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail_errno("create", target_, errno);
    temp_ = pattern;
    if (::fchmod(fd_, mode) != 0) {
        const int err = errno;
        ::close(fd_);
        ::unlink(temp_.c_str());
        fail_errno("create", target_, err);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::append(std::span<const uint8_t> data) {
    write_all(fd_, size_, data, target_);
    size_ += data.size();
}

void OutputFile::append_range(const InputFile &file, uint64_t offset, uint64_t length) {
    // copy_file_range takes 64-bit offsets whatever the size of off_t.
    auto in = static_cast<loff_t>(offset);
    auto at = static_cast<loff_t>(size_);
    uint64_t left = length;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(file.fd(), &in, fd_, &at, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // not supported here, or the file ended: copied through memory below
        left -= static_cast<uint64_t>(n);
    }
    Bytes buffer(left > 0 ? std::min<uint64_t>(left, 1u << 20) : 0);
    while (left > 0) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        file.read_at(static_cast<uint64_t>(in), std::span(buffer.data(), n));
        write_all(fd_, static_cast<uint64_t>(at), std::span(buffer.data(), n), target_);
        in += static_cast<loff_t>(n);
        at += static_cast<loff_t>(n);
        left -= n;
    }
    size_ += length;
}

void OutputFile::write_at(uint64_t offset, std::span<const uint8_t> data) const { write_all(fd_, offset, data, target_); }

void OutputFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_errno("write", target_, errno);
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_errno("write", target_, errno);
    temp_.clear();
}

} // namespace cssign
