// SPDX-License-Identifier: Apache-2.0
#include "support/process.hpp"

#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

// Starts programs with posix_spawnp, waits for them, and reads their two output streams back from
// files in a temporary directory. The runners all end in run_program, which reports a failed start
// through its result; cs_sign_checked alone turns a non-zero status into an exception.
extern char **environ;

namespace cstest {

namespace {

std::string joined(const std::vector<std::string> &args) {
    std::string text;
    for (const std::string &arg : args) text += " " + arg;
    return text;
}

} // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args) {
    // Lives until the function returns, so both files are read before the directory goes. Files,
    // unlike pipes, never block a program that writes much to both streams.
    const TempDir dir;
    const std::string out_path = dir.file("stdout");
    const std::string err_path = dir.file("stderr");
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change or go away before the spawn.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    // posix_spawnp returns its error number directly. There is then no child to wait for, and
    // status keeps its default of -1.
    if (spawned != 0) {
        result.err = "cannot run " + program;
        return result;
    }
    int wstatus = 0;
    // A signal handled by the test process can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and also gives -1.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

RunResult run_shell(const std::string &command_line) { return run_program("sh", {"-c", command_line}); }

std::string shell_quote(const std::string &arg) {
    std::string out = "'";
    for (const char c : arg) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'. An empty argument still yields
            // '', one word.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

RunResult run_target(const std::string &program, const std::vector<std::string> &args) {
    // Split at whitespace only, with no shell quoting. A runner of "emu -x" runs emu with -x, then
    // program, then args; a blank one runs program directly.
    std::istringstream runner(CODESIGN_TEST_RUNNER);
    std::vector<std::string> words;
    for (std::string word; runner >> word;) words.push_back(word);
    if (words.empty()) return run_program(program, args);
    std::vector<std::string> all(words.begin() + 1, words.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return run_program(words.front(), all);
}

std::string cs_sign_path() { return CODESIGN_CS_SIGN; }

RunResult run_cs_sign(const std::vector<std::string> &args) { return run_program(cs_sign_path(), args); }

RunResult run_codesign(const std::vector<std::string> &args) {
    return run_target(CODESIGN_BINARY_DIR "/tools/codesign/codesign", args);
}

std::string cs_sign_checked(const std::vector<std::string> &args) {
    const RunResult r = run_cs_sign(args);
    if (r.status != 0) throw std::runtime_error("cs-sign failed:" + joined(args) + "\n" + r.err);
    return r.out;
}

std::string c_compiler() { return CODESIGN_C_COMPILER; }

} // namespace cstest
