// SPDX-License-Identifier: Apache-2.0
// Files as cs-sign reads and writes them while it signs: only regular files are read, read at
// any offset (the pieces of an object) or written in place; every failure names the file and
// the system's reason; outputs replace their target only once they are complete. The tools'
// common file helpers read whole files; these add what streaming and in-place signing need.
#pragma once

#include "bytes.hpp"

#include <csignal>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <time.h>

namespace cssign {

// "cannot VERB 'PATH': REASON" for the errno of a failed system call.
[[noreturn]] void fail_errno(const std::string &verb, const std::string &path, int err);

// An open regular file for reading (or, with `writable`, for reading and writing in place).
// Directories, pipes, devices and sockets are refused before a byte is read.
class InputFile {
public:
    static InputFile open(const std::string &path, bool writable = false);
    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&) = delete;
    InputFile(const InputFile &) = delete;
    ~InputFile();

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] uint64_t size() const { return size_; }
    [[nodiscard]] const std::string &path() const { return path_; }
    [[nodiscard]] mode_t mode() const { return mode_; }
    [[nodiscard]] bool same_file(const std::string &other) const; // the same file as `other`, if it exists

    // Reads exactly out.size() bytes at `offset`; a file that ends early (it changed while being
    // read) is a failure.
    void read_at(uint64_t offset, std::span<uint8_t> out) const;
    // Writes all of `data` at `offset` (files opened writable).
    void write_at(uint64_t offset, std::span<const uint8_t> data) const;
    void truncate(uint64_t size) const;
    // Throws Failure when the file's size or modification time is not what it was when opened.
    void check_unchanged() const;

private:
    InputFile() = default;
    int fd_ = -1;
    uint64_t size_ = 0;
    mode_t mode_ = 0;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    timespec mtime_{};
    std::string path_;
};

// A new file written next to its target and renamed over it by commit(); dropped unfinished,
// it is removed and the target stays as it was. A failed write says so: "'TARGET' was left as
// it was", or "nothing was written" where no file lay at the target.
class OutputFile {
public:
    explicit OutputFile(std::string target, mode_t mode);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile();

    void append(std::span<const uint8_t> data);
    // Appends `length` bytes of `file` from `offset`, copied by the kernel where it can.
    void append_range(const InputFile &file, uint64_t offset, uint64_t length);
    void write_at(uint64_t offset, std::span<const uint8_t> data) const;
    [[nodiscard]] uint64_t size() const { return size_; }
    [[nodiscard]] const std::string &temp_path() const { return temp_; } // where it is written until commit()
    void commit();
    // As commit(), but only where nothing lies at the target: a file that lies there (or
    // appeared there while this one was written) stays as it was, and the call fails with the
    // kind "exists", naming `hint` (how to replace it).
    void commit_new(const std::string &hint);

private:
    void close_for_commit();
    [[noreturn]] void fail_write(int err) const;
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    size_t slot_ = SIZE_MAX; // its place among the files an ending signal removes
    bool replaces_ = false;  // something lay at the target when it was begun
    uint64_t size_ = 0;
};

// Makes a write past the file-size limit fail with EFBIG instead of ending the process, so that
// what was written can be undone.
void ignore_file_size_signal();

// Bytes to be written over or after the bytes of a file, at `offset`.
struct Patch {
    uint64_t offset = 0;
    std::span<const uint8_t> bytes;
};

// Writes `patches` into `file` (opened writable) so that a failure leaves it byte for byte as it
// was: what goes past its end is written first and made durable, what is written over its bytes
// is read first and put back should a later write fail, and the file is cut back to its size.
// Termination signals are held meanwhile; one that arrived is answered by putting the file back,
// saying so and ending of that signal. A failure names the file and says what it holds after.
void rewrite_in_place(const InputFile &file, std::span<const Patch> patches);

// Holds the signals that end a process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it lives:
// they wait until the process is done with its files, or has put them back.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;
    // A held signal that has arrived, or 0.
    [[nodiscard]] int arrived() const;
    // Prints "cs-sign: error: MESSAGE" and ends the process of `signal`, as it would have ended.
    [[noreturn]] static void end_of(int signal, const std::string &message);

private:
    sigset_t previous_{};
};

// Appends `data` to the regular file at `path` as rewrite_in_place() writes (a failure cuts it back
// to its size); a missing file is made as a new OutputFile (mode 0644 less the umask) and only
// where none appeared meanwhile (else the kind "exists", naming `hint`).
void append_to_file(const std::string &path, std::span<const uint8_t> data, const std::string &hint);

// The permission bits a file created now would get with `mode` (the process umask applied).
mode_t creation_mode(mode_t mode);
// The mode for a file written at `target`: that of the file it replaces, else creation_mode(mode).
mode_t output_mode(const std::string &target, mode_t mode);

} // namespace cssign
