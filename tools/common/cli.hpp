// SPDX-License-Identifier: Apache-2.0
// Command lines of the tools: every command declares its options in a table; one parser turns
// "--name value", "--name=value", flags and operands into ParsedArgs, and the --help texts are
// rendered from the same tables, so the help cannot name an option the parser does not take.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cstool {

// The command line is wrong: an unknown option, a missing or malformed value. Each tool turns it
// into its own exit status and a hint to --help.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct OptionDef {
    std::string name;    // without the leading "--"
    std::string metavar; // empty for a flag
    std::string help;
    bool repeatable = false;
    char short_name = 0; // a one-letter spelling ("-v"), or 0
};

struct CommandDef {
    std::string name;
    std::string synopsis;    // the usage after "PROGRAM NAME "; several forms separated by '\n'
    std::string description; // paragraphs shown under the usage lines ("\n\n" between them)
    std::vector<OptionDef> options;
    std::string positional{}; // metavar of the operands; empty when none are taken
    std::string positional_help{};
    std::vector<std::string> examples{}; // whole command lines, each run by the tests
    std::string exit_status{};           // the text after "Exit status: "
};

class ParsedArgs {
public:
    [[nodiscard]] bool has(std::string_view name) const;
    // The last value of an option, or nothing when it is absent (or a flag).
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    // The value of an option that must be present (UsageError otherwise).
    [[nodiscard]] std::string require(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> all(std::string_view name) const;
    [[nodiscard]] const std::vector<std::string> &positionals() const { return positionals_; }
    [[nodiscard]] bool help_requested() const { return help_; }

    // Numeric accessors: decimal or 0x-prefixed hexadecimal, checked against [min, max].
    [[nodiscard]] std::optional<uint64_t> get_uint(std::string_view name, uint64_t min, uint64_t max) const;
    [[nodiscard]] uint64_t get_uint_or(std::string_view name, uint64_t fallback, uint64_t min, uint64_t max) const;

private:
    friend ParsedArgs parse_command_line(const CommandDef &, const std::vector<std::string> &,
                                         const std::vector<OptionDef> &);
    friend ParsedArgs take_options_anywhere(const std::vector<OptionDef> &, const std::vector<std::string> &,
                                            std::vector<std::string> &);
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::vector<std::string> positionals_;
    bool help_ = false;
};

// Parses the arguments that follow the command name; "--" ends the options and "--help" (or
// "-h") asks for help. Throws UsageError; an unknown option's message names the nearest of the
// command's options and of `also_known` (options taken elsewhere on the line, for example the
// global ones) when it looks like a slip for one.
ParsedArgs parse_command_line(const CommandDef &def, const std::vector<std::string> &args,
                              const std::vector<OptionDef> &also_known = {});

// Takes the options of `options` from anywhere on the line (up to a "--") and leaves every
// other argument, in order, in `rest`; "--help" and "-h" stay in `rest` too. Throws UsageError.
ParsedArgs take_options_anywhere(const std::vector<OptionDef> &options, const std::vector<std::string> &args,
                                 std::vector<std::string> &rest);

// Whether `option` ("--json") stands on the line before a "--", even when the line does not parse.
bool option_on_line(const std::vector<std::string> &args, std::string_view option);

// The --help text of a command of `program`.
std::string help_text(std::string_view program, const CommandDef &def);

// An options table as help rows ("  --name VALUE   help"), wrapped to the help width.
std::string option_rows(const std::vector<OptionDef> &options);

// Two-column rows ("  name   summary") for a list of commands.
std::string command_rows(const std::vector<std::pair<std::string, std::string>> &commands);

// Breaks `text` into lines of at most `width` characters at blanks; continuation lines start
// with `indent`. Line breaks in `text` are kept.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent = "");

// The one of `candidates` that `word` is most likely a slip for: the only one nearest to it by
// edit distance (at most one edit for words of up to five characters, two for longer ones), else
// the only one that begins with it (three characters at least); nothing when none or several are.
std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string> &candidates);
// " (did you mean X?)" for that candidate, else "".
std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates);
// The long spellings ("--name") of a table's options.
std::vector<std::string> option_spellings(const std::vector<OptionDef> &options);

// Parses an unsigned number (decimal or 0x hexadecimal) in [min, max]; `what` names it in errors.
uint64_t parse_uint(std::string_view text, std::string_view what, uint64_t min, uint64_t max);

} // namespace cstool
