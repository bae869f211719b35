// SPDX-License-Identifier: Apache-2.0
// Running the programs the tests drive: this build's cs-sign and codesign tools, the configured
// C compiler, or any other program, without a shell; standard output and error are collected
// apart.
#pragma once

#include <string>
#include <vector>

namespace cstest {

struct RunResult {
    int status = -1; // the exit status, -1 when the program did not start or did not exit normally
    std::string out;
    std::string err;
};

// Runs program (looked up in PATH when it names no folder) with args.
RunResult run_program(const std::string &program, const std::vector<std::string> &args);
// Runs a command line with `sh -c`, as a user would from a shell.
RunResult run_shell(const std::string &command_line);
// arg quoted for a shell command line.
std::string shell_quote(const std::string &arg);
// Runs a program built for the target, through the emulator when the build is a cross build.
RunResult run_target(const std::string &program, const std::vector<std::string> &args);

// This build's signing tool and operator tool (the latter through the emulator of a cross build).
std::string cs_sign_path();
RunResult run_cs_sign(const std::vector<std::string> &args);
RunResult run_codesign(const std::vector<std::string> &args);
// Runs cs-sign, which must succeed: its standard output, or std::runtime_error with the command
// and what it wrote to standard error.
std::string cs_sign_checked(const std::vector<std::string> &args);

// The C compiler the build is configured with.
std::string c_compiler();

} // namespace cstest
