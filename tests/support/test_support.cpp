// SPDX-License-Identifier: Apache-2.0
#include "support/test_support.hpp"

#include <codesign/host.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace cstest {

// Captures standard output by pointing descriptor 1 at a file, and gives tests temporary
// directories and whole-file reads and writes. DeviceRoot builds on TempDir, whose constructor has
// made the directory by the time the host layer is pointed at it. The file helpers report a file
// they cannot open by throwing.
StdoutCapture::StdoutCapture() {
    // Text already buffered belongs to the real output and must leave before descriptor 1 changes.
    std::fflush(stdout);
    char tmpl[] = CODESIGN_BINARY_DIR "/capture-XXXXXX";
    capture_fd_ = mkstemp(tmpl);
    if (capture_fd_ < 0) throw std::runtime_error("mkstemp failed");
    path_ = tmpl;
    // Keeps the real output reachable, as the dup2 below closes descriptor 1's old target.
    saved_fd_ = dup(STDOUT_FILENO);
    dup2(capture_fd_, STDOUT_FILENO);
    active_ = true;
}

StdoutCapture::~StdoutCapture() {
    // Without an earlier take(), this is what puts standard output back.
    if (active_) take();
    if (capture_fd_ >= 0) close(capture_fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

std::string StdoutCapture::take() {
    if (!active_) return {};
    // Buffered text must reach the capture file before descriptor 1 is switched back.
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    // Makes a second take() return an empty string and keeps the saved descriptor from being
    // closed twice.
    active_ = false;
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::filesystem::create_directories(CODESIGN_BINARY_DIR "/test-tmp");
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = CODESIGN_BINARY_DIR "/test-tmp/dir-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &relative) const {
    // For "a/b" this creates a but not b, which is left to the caller.
    std::string p = path_ + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    return p;
}

// A device always has its /tmp.
DeviceRoot::DeviceRoot() {
    make_dirs(path() + "/tmp");
    cs_host_set_device_root(path().c_str());
}
// Runs before the base destructor removes the directory, so the host layer drops the path while it
// still exists.
DeviceRoot::~DeviceRoot() { cs_host_set_device_root(nullptr); }

void DeviceRoot::write(const std::string &relative, const std::vector<uint8_t> &bytes) const {
    write_file(file(relative), bytes);
}

void DeviceRoot::write(const std::string &relative, const std::string &text) const {
    write_file(file(relative), std::vector<uint8_t>(text.begin(), text.end()));
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    make_dirs(std::filesystem::path(path).parent_path().string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // Only a failed open throws; an empty file gives an empty vector.
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

void make_dirs(const std::string &path) {
    // The parent of a bare file name is empty, and there is nothing to create for it.
    if (!path.empty()) std::filesystem::create_directories(path);
}

} // namespace cstest
