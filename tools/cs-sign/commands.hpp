// SPDX-License-Identifier: Apache-2.0
// The cs-sign subcommands. Each provides its option table and a run function that returns the
// exit status (0) or throws UsageError / Failure.
#pragma once

#include "cli.hpp"

#include <string>
#include <utility>
#include <vector>

namespace cssign {

struct Command {
    std::string summary;
    CommandDef def;
    int (*run)(const ParsedArgs &args);
};

// Every cs-sign command exits alike; the overview says so too.
inline constexpr const char *kExitStatusText = "0 success, 1 failure, 2 usage error.";

// A command with its example lines (each run by the tests) and the exit status all share.
inline Command make_command(std::string summary, CommandDef def, int (*run)(const ParsedArgs &),
                            std::vector<std::string> examples) {
    def.examples = std::move(examples);
    def.exit_status = kExitStatusText;
    return {std::move(summary), std::move(def), run};
}

Command keygen_command();
Command key_record_command();
Command key_storage_command();
Command sign_file_command();
Command sign_package_command();
Command sign_elf_command();
Command sign_hash_command();
Command envelope_command();
Command ldwm_envelope_command();
Command device_root_command();
Command attach_command();

} // namespace cssign
