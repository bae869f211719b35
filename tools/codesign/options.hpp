// Command-line parsing of the codesign tool: the global options, which may stand anywhere on the
// line, and each command's own options and operands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cstool {

// Exit codes that no status has (statuses are 0..88).
inline constexpr int kExitUsage = 100;     // the command line is wrong
inline constexpr int kExitToolError = 101; // the tool could not prepare the command (an input it reads itself)

// A wrong command line; the message is printed with a hint to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An input the tool reads itself (not the library) could not be read.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct GlobalOptions {
    std::optional<std::string> device; // --device DIR: the host device root
    bool verbose = false;              // --verbose: verification progress and hash lines
    bool json = false;                 // --json: one JSON object on standard output
    bool software_keys = false;        // --software-keys: the built-in key storage images
    bool help = false;                 // --help
    int debug_mask = 0;                // --debug CLASSES
};

// What a command accepts besides the global options.
struct OptionDef {
    std::string_view name; // without "--"
    bool takes_value;
};

class CommandArgs {
public:
    [[nodiscard]] bool has(std::string_view name) const { return values_.count(std::string(name)) != 0; }
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] const std::vector<std::string> &operands() const { return operands_; }

private:
    friend CommandArgs parse_command_args(const std::vector<std::string> &, const std::vector<OptionDef> &);
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

// Separates the global options from the rest of the line (kept in order). Throws UsageError.
GlobalOptions parse_global_options(const std::vector<std::string> &args, std::vector<std::string> &rest);

// Parses a command's options ("--name value", "--name=value", flags) and operands; "--" ends the
// options. Throws UsageError for an unknown option or a missing value.
CommandArgs parse_command_args(const std::vector<std::string> &args, const std::vector<OptionDef> &accepted);

// The debug classes: names key, envelope, errors, verbose, show, revocation, all (comma
// separated) or a number (decimal or 0x hexadecimal) used as the mask.
int parse_debug_classes(std::string_view text);

// A non-negative 32-bit signed number, decimal or 0x hexadecimal.
std::int32_t parse_int32(std::string_view text, std::string_view what);
std::uint32_t parse_uint32(std::string_view text, std::string_view what);

} // namespace cstool
