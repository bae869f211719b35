// SPDX-License-Identifier: Apache-2.0
// Running the codesign tool as a user does, on copies of the demo device.
#pragma once

#include "codesign_tool/json_reader.hpp"
#include "commands/commands_fixture.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

namespace tooltest {

using cmdtest::Bytes;
using cmdtest::RunResult;

inline RunResult codesign(const std::vector<std::string> &args) { return cmdtest::run_target(CODESIGN_TOOL_PATH, args); }

// Exit codes of the tool beyond the statuses.
inline constexpr int kUsage = 100;
inline constexpr int kToolError = 101;
inline constexpr int kOutputError = 102;

// A copy of a committed demo device in a temporary folder (never the repository itself).
class DeviceCopy : public cstest::TempDir {
public:
    explicit DeviceCopy(const std::string &example = "device") {
        std::filesystem::copy(CODESIGN_SOURCE_DIR "/examples/" + example, path(),
                              std::filesystem::copy_options::recursive);
    }
    [[nodiscard]] std::string at(const std::string &relative) const { return path() + "/" + relative; }
    // codesign --device COPY args...
    [[nodiscard]] RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--device", path()});
        return codesign(args);
    }
};

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A package with its detached envelope, split from what cs-sign sign-file signs.
inline void write_vman_package(const DeviceCopy &device, const std::string &package, const std::string &envelope) {
    const std::string source = device.at("payload");
    cstest::write_file(source, Bytes(4000, 0x61));
    const Json s = parse_json(cmdtest::cs_sign({"sign-file", "--in", source, "--out", device.at("joined"), "--key",
                                                cmdtest::dev_key("dev-production-1"), "--json"}));
    const Bytes joined = cstest::read_file(device.at("joined"));
    const auto at = static_cast<std::ptrdiff_t>(s["envelope_offset"].integer());
    cstest::write_file(package, Bytes(joined.begin(), joined.begin() + at));
    cstest::write_file(envelope, Bytes(joined.begin() + at, joined.end()));
}

inline bool have_c_compiler() { return std::system("command -v " CODESIGN_C_COMPILER " >/dev/null 2>&1") == 0; }

// A signed ELF program built with the C compiler at `path`.
inline void signed_program(const std::string &path, const std::string &greeting) {
    const std::string source = path + ".c";
    const std::string text = "#include <stdio.h>\nint main(void) { puts(\"" + greeting + "\"); return 0; }\n";
    cstest::write_file(source, Bytes(text.begin(), text.end()));
    const RunResult cc = cmdtest::run(CODESIGN_C_COMPILER, {"-o", path, source});
    if (cc.status != 0) throw std::runtime_error("cannot compile: " + cc.err);
    cmdtest::cs_sign({"sign-elf", "--in", path, "--key", cmdtest::dev_key("dev-production-1")});
}

// A copy of the demo device holding the files the documented examples name, in its root: a
// package vm.pkg with its envelope vm.sig, data.bin with its base64 signature data.sig,
// signed.bin (5000 bytes, its envelope at offset 1000, 392 bytes long) and, with a C compiler,
// the signed ELF programs hello and world.
class ExampleDevice : public DeviceCopy {
public:
    ExampleDevice() {
        write_vman_package(*this, at("vm.pkg"), at("vm.sig"));
        cstest::write_file(at("data.bin"), Bytes(3000, 0x5A));
        cmdtest::cs_sign({"sign-hash", "--key", cmdtest::dev_key("dev-production-1"), "--data", at("data.bin"), "--out",
                          at("data.sig")});
        cstest::write_file(at("signed.bin"), Bytes(5000, 0x42));
        cmdtest::cs_sign({"sign-file", "--in", at("signed.bin"), "--offset", "1000", "--key",
                          cmdtest::dev_key("dev-production-2"), "--signer",
                          "CN=CodeSign Development Signing;OU=Development;O=Talvo Systems"});
        if (have_c_compiler()) {
            signed_program(at("hello"), "hello");
            signed_program(at("world"), "world");
        }
    }
};

// The folder that holds the codesign a shell finds on PATH: the tool's own, or for a cross build
// one with a script that starts the tool through the emulator.
inline std::string tool_folder() {
    const std::string runner = CODESIGN_TEST_RUNNER;
    if (runner.empty()) return std::filesystem::path(CODESIGN_TOOL_PATH).parent_path().string();
    const std::string folder = CODESIGN_BINARY_DIR "/test-tmp/emulated-tools";
    std::filesystem::create_directories(folder);
    const std::string script = "#!/bin/sh\nexec " + runner + " " + cmdtest::shell_quote(CODESIGN_TOOL_PATH) + " \"$@\"\n";
    // Written aside and renamed into place: tests running at the same time may be using it.
    const std::string path = folder + "/codesign";
    const std::string written = path + "." + std::to_string(::getpid());
    cstest::write_file(written, Bytes(script.begin(), script.end()));
    std::filesystem::permissions(written, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    std::filesystem::rename(written, path);
    return folder;
}

// Runs a shell command line in `folder`, with the tools first on PATH and the device root in
// CODESIGN_DEVICE_ROOT.
inline RunResult run_in(const std::string &folder, const std::string &device_root, const std::string &line) {
    const std::string tools = tool_folder();
    const std::string cs_sign_dir = std::filesystem::path(cmdtest::cs_sign_path()).parent_path().string();
    return cmdtest::run_shell("cd " + cmdtest::shell_quote(folder) + " && PATH=" + cmdtest::shell_quote(tools) + ":" +
                              cmdtest::shell_quote(cs_sign_dir) + ":\"$PATH\" CODESIGN_DEVICE_ROOT=" +
                              cmdtest::shell_quote(device_root) + " " + line);
}

// The one line of standard output parsed as JSON (the test fails on anything else).
inline Json json_output(const RunResult &r) {
    if (r.out.empty() || r.out.back() != '\n' || r.out.find('\n') != r.out.size() - 1) {
        throw std::runtime_error("not one line of output: [" + r.out + "]");
    }
    return parse_json(r.out);
}

inline bool is_hex_digest(const std::string &text) {
    return text.size() == 128 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace tooltest
