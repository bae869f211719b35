// codesign show keys | running [M/S] | file NAME: the software authenticity reports.
#include "commands.hpp"

#include <codesign/commands.h>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign show keys\n"
    "       codesign show running [MODULE/SUBMODULE]\n"
    "       codesign show file NAME\n"
    "\n"
    "The software authenticity reports of the device, as its command line shows them.\n"
    "\n"
    "  keys       the public keys in key storage: primary, revocation and backup\n"
    "  running    the running software: the boot-up verification records, then one block\n"
    "             per boot component with its signer and verifier; MODULE/SUBMODULE (for\n"
    "             example 2/0) shows another module of the device\n"
    "  file NAME  the signer of a file in device notation (bootflash:images/a.pkg); files on\n"
    "             tftp:, ftp:, scp: and rcp: are not read\n"
    "\n"
    "Exit status: 0 (failures are part of the report), 100 for a usage error.\n";

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    refuse_json(global, "show");
    refuse_software_keys(global, "show");
    const CommandArgs parsed = parse_command_args(args, {});
    const auto &operands = parsed.operands();
    if (operands.empty()) throw UsageError("show: say what to show: keys, running or file NAME");
    const std::string &what = operands[0];
    const unsigned verbose = verbose_flag(global);
    if (what == "keys" && operands.size() == 1) {
        return static_cast<int>(cs_show_commands("1", "", verbose));
    }
    if (what == "running" && operands.size() == 1) {
        return static_cast<int>(cs_show_commands("3", "", verbose));
    }
    if (what == "running" && operands.size() == 2) {
        return static_cast<int>(cs_show_commands("5", operands[1].c_str(), verbose));
    }
    if (what == "file" && operands.size() == 2) {
        return static_cast<int>(cs_show_commands("2", operands[1].c_str(), verbose));
    }
    if (what == "keys" || what == "running" || what == "file") {
        throw UsageError("show " + what + ": wrong number of operands");
    }
    throw UsageError("show: unknown report '" + what + "' (keys, running, file)");
}

} // namespace

Command show_command() { return {"show", "show keys, the running software or a file's signer", kHelp, run}; }

} // namespace cstool
