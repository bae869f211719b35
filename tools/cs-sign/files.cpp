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
#include <pthread.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace cssign {

namespace {

std::string kind_of(mode_t mode) { return std::string(cstool::file_type_name(mode)); }

// Writes all of `data` at `offset`: 0, or the errno of the write that failed.
int write_all(int fd, uint64_t offset, std::span<const uint8_t> data) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        data = data.subspan(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

// A failed open: what the path is when it is not a regular file, else the system's reason.
[[noreturn]] void fail_open(const std::string &use, const std::string &verb, const std::string &path, int err) {
    // The error code comes in as a parameter because this stat may overwrite errno.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw Failure("cannot " + use + " '" + path + "': it is " + kind_of(st.st_mode));
    fail_errno(verb, path, err);
}

// The signals that end a process and that a write in progress holds.
sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    return set;
}

// Unlinked by the handler of an ending signal: the new files being written (empty slots when
// none). A command writes at most a few files together.
constexpr size_t kUnfinishedSlots = 4;
char g_unfinished[kUnfinishedSlots][4200];

void on_ending_signal(int sig) {
    for (const char *path : g_unfinished)
        if (path[0] != '\0') ::unlink(path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Writes of a new file are undone by a signal that ends the process: the file is removed. The
// slot it takes, for forget_unfinished().
size_t remove_on_ending_signals(const std::string &path) {
    size_t slot = 0;
    while (slot < kUnfinishedSlots && g_unfinished[slot][0] != '\0') ++slot;
    if (slot == kUnfinishedSlots) throw Failure("cannot write '" + path + "': too many files written at once");
    std::snprintf(g_unfinished[slot], sizeof g_unfinished[slot], "%s", path.c_str());
    struct sigaction action{};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_mask = ending_signals();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old{};
        // A signal the caller ignores stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &action, nullptr);
    }
    return slot;
}

void forget_unfinished(size_t slot) {
    if (slot < kUnfinishedSlots) g_unfinished[slot][0] = '\0';
}

std::string describe_range(uint64_t from, uint64_t to) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(to - 1);
}

} // namespace

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

HeldSignals::HeldSignals() {
    const sigset_t set = ending_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

HeldSignals::~HeldSignals() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

int HeldSignals::arrived() const {
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) return 0;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (sigismember(&pending, sig) == 1) return sig;
    return 0;
}

void HeldSignals::end_of(int signal, const std::string &message) {
    const std::string line = "cs-sign: error: " + message + "\n";
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void rewrite_in_place(const InputFile &file, std::span<const Patch> patches) {
    ignore_file_size_signal();
    const uint64_t original = file.size();
    // What the patches overwrite, read before anything is written.
    struct Saved {
        uint64_t offset;
        Bytes bytes;
        uint64_t written = 0; // how much of it has been overwritten so far
    };
    std::vector<Saved> saved;
    for (const Patch &p : patches) {
        if (p.offset >= original || p.bytes.empty()) continue;
        const uint64_t length = std::min<uint64_t>(p.bytes.size(), original - p.offset);
        Saved s{p.offset, Bytes(static_cast<size_t>(length))};
        file.read_at(p.offset, s.bytes);
        saved.push_back(std::move(s));
    }
    const HeldSignals held;
    // Puts the overwritten bytes back and the size as it was; the text says what is left when
    // that fails too.
    const auto put_back = [&]() -> std::string {
        std::string left;
        for (Saved &s : saved) {
            if (s.written == 0) continue;
            uint64_t done = 0;
            while (done < s.written) {
                const ssize_t n = ::pwrite(file.fd(), s.bytes.data() + done, static_cast<size_t>(s.written - done),
                                           static_cast<off_t>(s.offset + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<uint64_t>(n);
            }
            if (done < s.written)
                left += (left.empty() ? "" : ", ") + describe_range(s.offset + done, s.offset + s.written) +
                        " hold new bytes";
            else
                s.written = 0;
        }
        if (::ftruncate(file.fd(), static_cast<off_t>(original)) != 0)
            left += (left.empty() ? "" : ", ") + std::string("it is longer than the ") + std::to_string(original) +
                    " bytes it had";
        return left.empty() ? "'" + file.path() + "' was left as it was"
                            : "'" + file.path() + "' could not be put back whole: " + left;
    };
    const auto fail = [&](const std::string &what, int err) {
        const std::string outcome = put_back();
        throw Failure("cannot write '" + file.path() + "' (" + what + "): " + std::strerror(err) + "; " + outcome);
    };
    // First what goes past the end (the file only grows), durable before any byte of it changes.
    for (const Patch &p : patches) {
        const uint64_t end = p.offset + p.bytes.size();
        if (end <= original) continue;
        const uint64_t from = std::max(p.offset, original);
        std::span<const uint8_t> rest = p.bytes.subspan(static_cast<size_t>(from - p.offset));
        uint64_t at = from;
        while (!rest.empty()) {
            const ssize_t n = ::pwrite(file.fd(), rest.data(), rest.size(), static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("appending " + describe_range(at, end), n < 0 ? errno : ENOSPC);
            rest = rest.subspan(static_cast<size_t>(n));
            at += static_cast<uint64_t>(n);
        }
    }
    if (::fdatasync(file.fd()) != 0) fail("flushing what was appended", errno);
    // Then what goes over its bytes.
    size_t next = 0;
    for (const Patch &p : patches) {
        if (p.offset >= original || p.bytes.empty()) continue;
        Saved &s = saved[next++];
        std::span<const uint8_t> over = p.bytes.first(s.bytes.size());
        while (s.written < over.size()) {
            const ssize_t n = ::pwrite(file.fd(), over.data() + s.written, over.size() - s.written,
                                       static_cast<off_t>(s.offset + s.written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("writing " + describe_range(s.offset, s.offset + over.size()), n < 0 ? errno : ENOSPC);
            s.written += static_cast<uint64_t>(n);
        }
    }
    if (::fdatasync(file.fd()) != 0) fail("flushing", errno);
    if (const int sig = held.arrived(); sig != 0) {
        HeldSignals::end_of(sig, "interrupted by signal " + std::to_string(sig) + " (" + strsignal(sig) + "); " +
                                     put_back());
    }
}

void fail_errno(const std::string &verb, const std::string &path, int err) {
    throw Failure("cannot " + verb + " '" + path + "': " + std::strerror(err));
}

mode_t creation_mode(mode_t mode) {
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process, so no other thread should be creating files during this call. With a mask of 022,
    // mode 0666 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mode & ~mask;
}

void append_to_file(const std::string &path, std::span<const uint8_t> data, const std::string &hint) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) fail_errno("append to", path, errno);
        OutputFile out(path, creation_mode(0644));
        out.append(data);
        out.commit_new(hint);
        return;
    }
    if (!S_ISREG(st.st_mode)) throw Failure("cannot append to '" + path + "': it is " + kind_of(st.st_mode));
    const InputFile file = InputFile::open(path, true);
    const Patch patch{file.size(), data};
    rewrite_in_place(file, std::span(&patch, 1));
}

// A replaced file keeps its permission bits; a new one gets `mode` less the umask. The result
// suits OutputFile, whose fchmod does not apply the umask itself.
mode_t output_mode(const std::string &target, mode_t mode) {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return creation_mode(mode);
}

// The descriptor belongs to `file` from the moment it is opened, so the throws below close it
// through the destructor.
InputFile InputFile::open(const std::string &path, bool writable) {
    InputFile file;
    file.path_ = path;
    // Non-blocking, so that a named pipe or a device is refused instead of waited on.
    file.fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd_ < 0) fail_open("read", writable ? "open for writing" : "open", path, errno);
    struct stat st{};
    if (::fstat(file.fd_, &st) != 0) fail_errno("read", path, errno);
    if (!S_ISREG(st.st_mode)) throw Failure("cannot read '" + path + "': it is " + kind_of(st.st_mode));
    // Non-blocking mode was needed only for the open, so it is switched off once the file is known
    // to be regular.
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
    // Leaves the source without a descriptor, so that its destructor does not close the one now
    // owned here.
    other.fd_ = -1;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Device and inode together identify a file, so symbolic and hard links to it match too. A path
// that cannot be examined counts as a different file.
bool InputFile::same_file(const std::string &other) const {
    struct stat st{};
    return ::stat(other.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

// Fills all of `out` or throws. pread leaves the file position alone, so reads may come in any
// order.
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

// Call it before writing into this same file, since such a write changes the modification time
// compared here.
void InputFile::check_unchanged() const {
    struct stat st{};
    if (::fstat(fd_, &st) != 0) fail_errno("read", path_, errno);
    if (static_cast<uint64_t>(st.st_size) != size_ || st.st_mtim.tv_sec != mtime_.tv_sec ||
        st.st_mtim.tv_nsec != mtime_.tv_nsec)
        throw Failure("'" + path_ + "' changed while it was being signed; nothing was written");
}

void InputFile::write_at(uint64_t offset, std::span<const uint8_t> data) const {
    if (const int err = write_all(fd_, offset, data); err != 0) fail_errno("write", path_, err);
}

// size_ keeps the length seen at opening, so check_unchanged fails after a change of length.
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
    replaces_ = ::lstat(target_.c_str(), &st) == 0;
    std::string pattern = dir + "." + name + ".XXXXXX";
    ignore_file_size_signal();
    {
        // The new file is removed by a signal that ends the process from its creation on.
        const HeldSignals held;
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) fail_errno("create", target_, errno);
        temp_ = pattern;
        try {
            slot_ = remove_on_ending_signals(temp_);
        } catch (...) {
            ::close(fd_);
            ::unlink(temp_.c_str());
            throw;
        }
    }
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
    forget_unfinished(slot_);
}

void OutputFile::fail_write(int err) const {
    throw Failure("cannot write '" + target_ + "': " + std::strerror(err) + "; " +
                  (replaces_ ? "'" + target_ + "' was left as it was" : "nothing was written"));
}

void OutputFile::append(std::span<const uint8_t> data) {
    if (const int err = write_all(fd_, size_, data); err != 0) fail_write(err);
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
        if (const int err = write_all(fd_, static_cast<uint64_t>(at), std::span(buffer.data(), n)); err != 0)
            fail_write(err);
        in += static_cast<loff_t>(n);
        at += static_cast<loff_t>(n);
        left -= n;
    }
    size_ += length;
}

void OutputFile::write_at(uint64_t offset, std::span<const uint8_t> data) const {
    if (const int err = write_all(fd_, offset, data); err != 0) fail_write(err);
}

void OutputFile::close_for_commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_write(errno);
}

void OutputFile::commit() {
    close_for_commit();
    // Once renamed, the file is the target: an ending signal no longer removes it.
    const HeldSignals held;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail_write(errno);
    forget_unfinished(slot_);
    temp_.clear();
}

void OutputFile::commit_new(const std::string &hint) {
    close_for_commit();
    const HeldSignals held;
    // Renamed only where no name is; a file system that cannot rename so gets a second link,
    // which fails as well when the name is taken, and the temporary name goes.
    int result = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        result = ::link(temp_.c_str(), target_.c_str());
        if (result == 0) ::unlink(temp_.c_str());
    }
    if (result != 0 && errno == EEXIST) throw Failure("'" + target_ + "' exists; " + hint + " (nothing was written)", "exists");
    if (result != 0) fail_write(errno);
    forget_unfinished(slot_);
    temp_.clear();
}

} // namespace cssign
