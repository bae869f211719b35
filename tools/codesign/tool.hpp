// SPDX-License-Identifier: Apache-2.0
// The codesign tool's frame: exit codes, the global options, the command table and what a
// command gets to run.
#pragma once

#include "tools/common/cli.hpp"
#include "tools/common/files.hpp"
#include "tools/common/json.hpp"

#include <codesign/status.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cstool {

// Exit codes that no status has (statuses are 0..88).
inline constexpr int kExitUsage = 100;  // the command line is wrong
inline constexpr int kExitInput = 101;  // what the command needs is not there: the device root lacks what a
                                        // report shows, a remote file, or another failure of the tool's own
inline constexpr int kExitOutput = 102; // a file the command writes could not be written

// The one rule for a file named on the command line that cannot be used, whichever command
// names it and whoever opens it (the tool or the library): the status the library gives the same
// fault. 15 ("Failure in opening the file") when it cannot be opened: missing, not permitted; 8
// ("Invalid Image") when it is no regular file (a directory, a named pipe, a device, a socket) or
// larger than what it holds may be; 16 ("Failure in reading the file") when reading it fails.
cs_status input_status(FileProblem problem) noexcept;
// Says why on standard error, in one shape for every command: "codesign: PATH: CAUSE".
void say_input_problem(const FileError &error);
// The member "error" of a file's record in a batch: null, or the kind and message of its fault.
JsonValue input_error_json(const std::optional<FileError> &error);

// A failure of the tool's own (not a status of the library): the message names the file and the
// cause; kind is a stable word for scripts (the JSON error kind).
class ToolError : public std::runtime_error {
public:
    ToolError(std::string kind, const std::string &message, int exit_code = kExitInput)
        : std::runtime_error(message), kind_(std::move(kind)), exit_code_(exit_code) {}
    [[nodiscard]] const std::string &kind() const noexcept { return kind_; }
    [[nodiscard]] int exit_code() const noexcept { return exit_code_; }

private:
    std::string kind_;
    int exit_code_;
};

struct GlobalOptions {
    std::optional<std::string> device; // --device DIR: the host device root
    bool verbose = false;              // --verbose: verification progress and hash lines
    bool json = false;                 // --json: one JSON object on standard output
    bool software_keys = false;        // --software-keys: the built-in key storage images
    int debug_mask = 0;                // --debug CLASSES
};

// What a command is run with. In JSON mode it adds its members to `json`; the frame adds the
// command's name before them and the exit code and error after them.
struct Context {
    const GlobalOptions &global;
    const ParsedArgs &args;
    JsonObject &json;
    // An input of a one-file command that could not be used, already said on standard error: the
    // frame gives it as the run's JSON error beside the status the command returns.
    std::optional<FileError> input_error{};
};

struct Command {
    CommandDef def;
    std::string summary;
    int (*run)(Context &context); // returns the exit code
};

Command show_command();
Command verify_command();
Command verify_file_command();
Command package_command();
Command verify_hash_command();
Command self_test_command();
Command dump_envelope_command();

// Refuses --software-keys for a command that has no use for it.
void refuse_software_keys(const GlobalOptions &global, std::string_view command);

// The verbose flag handed to the library.
inline unsigned verbose_flag(const GlobalOptions &global) { return global.verbose ? 1u : 0u; }

// A non-negative signed 32-bit number (decimal or 0x hexadecimal) and an unsigned 32-bit one.
std::int32_t parse_int32(std::string_view text, std::string_view what);
// The size of an envelope given on the command line: 1 to 64 KiB.
std::int32_t parse_envelope_size(std::string_view text);
std::uint32_t parse_uint32(std::string_view text, std::string_view what);

// The debug classes: names key, envelope, errors, verbose, show, revocation, all (comma
// separated) or a mask from 0 to 63.
int parse_debug_classes(std::string_view text);

} // namespace cstool
