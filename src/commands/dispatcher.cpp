// SPDX-License-Identifier: Apache-2.0
// The entry point of the software authenticity commands: the command number picks the key
// storage report, a file's signer report, a running-software report or a package verification.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/status.h>

#include "commands/command_number.hpp"
#include "commands/file_verification.hpp"

#include <cstdio>

namespace {

enum Command : int {
    kKeyStorageReport = 1,
    kFileSignerReport = 2,
    kLocalRunningReport = 3,
    kVerifyPackageFile = 4,
    kModuleRunningReport = 5,
};

const char *text_or_null(const char *text) { return text != nullptr ? text : cs_null; }

// A module designation "N/M"; a number that is absent stays -1 (the local system).
void read_module(const char *argument, int &module, int &submodule) {
    module = -1;
    submodule = -1;
    if (argument != nullptr) {
        static_cast<void>(std::sscanf(argument, "%d/%d", &module, &submodule));
    }
}

} // namespace

extern "C" {

cs_status cs_show_commands(const char *command, const char *argument, uint32_t verbose) {
    switch (cs::command_number(command)) {
    case kKeyStorageReport:
        code_sign_show_software_authenticity_keys_command();
        return 0;
    case kFileSignerReport:
        code_sign_show_software_authenticity_url_command(argument);
        return 0;
    case kLocalRunningReport:
        code_sign_show_software_authenticity_command(-1, -1);
        return 0;
    case kVerifyPackageFile:
        return cs::verify_package_file(argument, verbose);
    case kModuleRunningReport: {
        int module = -1;
        int submodule = -1;
        read_module(argument, module, submodule);
        code_sign_show_software_authenticity_command(module, submodule);
        return 0;
    }
    default:
        cs_printf_trace("\ncommand %s file name %s", text_or_null(command), text_or_null(argument));
        return 0;
    }
}

} // extern "C"
