// SPDX-License-Identifier: Apache-2.0
#include "library_output.hpp"

#include "tool.hpp"

#include "tools/common/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace cstool {
namespace {

// Points standard output elsewhere while library code prints, then puts it back. The constructor
// saves the real descriptor in saved_, and finish() restores it and, in capture mode, copies the
// text to standard error and returns its beginning. The destructor also calls finish(), so an
// exception in between does not leave output redirected. The switch affects the whole process: the
// tool's own printf text is redirected too.
int open_target(LibraryOutput::Mode mode) {
    if (mode == LibraryOutput::Mode::discard) return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::string pattern = temp_folder() + "/codesign-report.XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str()); // private: gone with the descriptor
    return fd;
}

void write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

LibraryOutput::LibraryOutput(Mode mode) : mode_(mode) {
    if (mode_ == Mode::pass) return;
    // Sends text buffered earlier to the real output before the switch.
    std::fflush(stdout);
    target_ = open_target(mode_);
    saved_ = target_ >= 0 ? ::dup(STDOUT_FILENO) : -1;
    if (saved_ < 0 || ::dup2(target_, STDOUT_FILENO) < 0) {
        // The destructor does not run when a constructor throws, so open descriptors are closed
        // here.
        if (saved_ >= 0) ::close(saved_);
        if (target_ >= 0) ::close(target_);
        saved_ = target_ = -1;
        // The library's text would land in the JSON result.
        throw ToolError("cannot_write", "cannot set aside the library's report text (" +
                                            std::string(mode_ == Mode::discard ? "/dev/null" : "a temporary file") +
                                            " cannot be opened)",
                        kExitOutput);
    }
}

LibraryOutput::~LibraryOutput() { static_cast<void>(finish()); }

std::string LibraryOutput::finish(bool *cut) {
    if (cut != nullptr) *cut = false;
    // Makes a second call, or one in pass mode, return empty text.
    if (saved_ < 0) return {};
    // Must come before the restore, or buffered library text would reach the real output.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::string kept;
    if (mode_ == Mode::capture && ::lseek(target_, 0, SEEK_SET) == 0) {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::read(target_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            write_all(STDERR_FILENO, chunk, static_cast<std::size_t>(n));
            // Past kMaxKept, reading goes on so standard error still gets the full text.
            const std::size_t room = kMaxKept - kept.size();
            if (static_cast<std::size_t>(n) > room && cut != nullptr) *cut = true;
            kept.append(chunk, std::min(room, static_cast<std::size_t>(n)));
        }
    }
    ::close(target_);
    target_ = -1;
    return kept;
}

} // namespace cstool
