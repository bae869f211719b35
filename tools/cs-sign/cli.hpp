// Command-line parsing for cs-sign: every subcommand declares its options, the parser turns
// "--name value", "--name=value" and flags into a ParsedArgs and renders the --help text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cssign {

struct OptionDef {
    std::string name;    // without the leading "--"
    std::string metavar; // empty for a flag
    std::string help;
    bool repeatable = false;
};

struct CommandDef {
    std::string name;
    std::string synopsis;    // the usage line after "cs-sign <name> "
    std::string description; // a paragraph shown under the usage line
    std::vector<OptionDef> options;
    std::string positional{};  // metavar of positional arguments; empty when none are taken
    std::string positional_help{};
};

class ParsedArgs {
public:
    [[nodiscard]] bool has(std::string_view name) const;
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
    friend ParsedArgs parse_command_line(const CommandDef &, const std::vector<std::string> &);
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::vector<std::string> positionals_;
    bool help_ = false;
};

// Parses the arguments that follow the subcommand name. Throws UsageError.
ParsedArgs parse_command_line(const CommandDef &def, const std::vector<std::string> &args);

// The --help text of a command.
std::string help_text(const CommandDef &def);

// Parses an unsigned number (decimal or 0x hexadecimal) in [min, max]; `what` names it in errors.
uint64_t parse_uint(std::string_view text, std::string_view what, uint64_t min, uint64_t max);

} // namespace cssign
