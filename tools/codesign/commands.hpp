// The commands of the codesign tool.
#pragma once

#include "options.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace cstool {

struct Command {
    std::string_view name;
    std::string_view summary;
    std::string_view help; // the full --help text
    // Runs the command on the arguments after its name; returns the exit code.
    int (*run)(const GlobalOptions &global, const std::vector<std::string> &args);
};

Command show_command();
Command verify_command();
Command verify_file_command();
Command package_command();
Command verify_hash_command();
Command self_test_command();
Command dump_envelope_command();

// Refuse global options that a command has no use for.
void refuse_json(const GlobalOptions &global, std::string_view command);
void refuse_software_keys(const GlobalOptions &global, std::string_view command);

// The verbose flag handed to the library.
inline unsigned verbose_flag(const GlobalOptions &global) { return global.verbose ? 1u : 0u; }

} // namespace cstool
