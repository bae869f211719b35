// The cs-sign subcommands. Each provides its option table and a run function that returns the
// exit status (0) or throws UsageError / Failure.
#pragma once

#include "cli.hpp"

#include <string>
#include <vector>

namespace cssign {

struct Command {
    std::string summary;
    CommandDef def;
    int (*run)(const ParsedArgs &args);
};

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

} // namespace cssign
