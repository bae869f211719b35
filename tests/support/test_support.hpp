// SPDX-License-Identifier: Apache-2.0
// Helpers shared by the test programs: standard output capture, temporary device roots and
// small file utilities.
#pragma once

#include <codesign/diag.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cstest {

// Each class below owns one resource for its lifetime and is never copied: their declarations
// are alike by design (as are those of the tools' own holders, such as PrivateDir).

// Captures everything written to standard output (stdio and fd 1) between construction and
// take(); output is restored when the object goes away.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Stops capturing and returns what was written.
    std::string take();

private:
    int saved_fd_ = -1;
    int capture_fd_ = -1;
    std::string path_;
    bool active_ = false;
};

// A fresh temporary directory under the build tree (never the real /tmp of the device paths),
// removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    [[nodiscard]] const std::string &path() const { return path_; }
    // path() + "/" + relative; parent folders of the file are created.
    std::string file(const std::string &relative) const;

private:
    std::string path_;
};

// A temporary device root made current with cs_host_set_device_root; the previous root is
// restored on destruction.
class DeviceRoot : public TempDir {
public:
    DeviceRoot();
    ~DeviceRoot();
    // Writes bytes to a file under the root (parent folders created).
    void write(const std::string &relative, const std::vector<uint8_t> &bytes) const;
    void write(const std::string &relative, const std::string &text) const;
};

// Turns the debug classes of mask on for the object's lifetime; all of them are off again
// afterwards.
struct DebugClasses {
    explicit DebugClasses(int mask) { cs_enable_debug_flag(mask, 1); }
    ~DebugClasses() { cs_enable_debug_flag(0x3F, 0); }
    DebugClasses(const DebugClasses &) = delete;
    DebugClasses &operator=(const DebugClasses &) = delete;
};

void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> read_file(const std::string &path);
// The file's bytes as text; std::runtime_error as read_file when it cannot be read.
std::string read_text(const std::string &path);
void make_dirs(const std::string &path);

} // namespace cstest
