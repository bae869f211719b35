// SPDX-License-Identifier: Apache-2.0
// codesign show keys | running [M/S] | file NAME: the software authenticity reports.
#include "device.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"

#include <codesign/commands.h>
#include <codesign/locate.h>
#include <codesign/status.h>

#include <charconv>
#include <cstdio>

namespace cstool {
namespace {

// "M/S": two numbers from 0 to INT_MAX.
bool is_module(const std::string &text) {
    // The first slash splits the text. A second one lands in the right-hand part, where the number
    // check stops short of the end, so "2/0/1" is refused.
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const auto number = [](std::string_view digits) {
        int value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars accepts a leading minus for an int, so "-0" would pass without the sign test.
        // The error code catches values above INT_MAX, and comparing the end pointer catches
        // trailing characters, as in "2x".
        return !digits.empty() && digits[0] != '-' && digits[0] != '+' && ec == std::errc() &&
               end == digits.data() + digits.size();
    };
    return number(std::string_view(text).substr(0, slash)) && number(std::string_view(text).substr(slash + 1));
}

// The key storage report needs at least one key storage; a missing one is named.
void check_key_storages(JsonObject &json) {
    const std::vector<std::string> missing = missing_storages(false);
    // Three missing storages means all of them, and only then is the report refused. With one or
    // two missing it goes ahead, and the gaps are passed on below.
    if (missing.size() == 3) {
        throw ToolError("no_key_storage", "the device root " + device_root_path() +
                                              " has no key storage (platform/keystore/0, 1 and 2 are missing)");
    }
    report_missing_storages(missing, json, "the report");
}

// The running-software report needs the entities or the boot-up records of the system or module
// it shows.
void check_running_software(const std::string &module) {
    std::string entities = "platform/entity";
    std::string records = "tmp/csinfo";
    if (!module.empty()) {
        const std::size_t slash = module.find('/');
        // The round trip through int drops leading zeros: "02/0" gives "2-0", hence
        // platform/module/2-0/entity and tmp/csinfo.2-0. std::stoi throws on text that is not a
        // number or is out of range, so the caller must have passed the operand through is_module
        // first.
        const std::string designation =
            std::to_string(std::stoi(module.substr(0, slash))) + "-" + std::to_string(std::stoi(module.substr(slash + 1)));
        entities = "platform/module/" + designation + "/entity";
        records += "." + designation;
    }
    const std::string root = device_root_path();
    // Either source is enough for a report; the error needs both to be missing.
    if (path_kind(root + "/" + entities) == PathKind::missing && path_kind(root + "/" + records) == PathKind::missing) {
        throw ToolError("no_running_software", "the device root " + root + " has neither " + entities + " nor " +
                                                   records + " (no running software to show)");
    }
}

// The file's envelope as the report locates it, for the exit status.
unsigned locate_status(const std::string &name) {
    const std::optional<std::string> path = quiet_linux_path(name);
    if (!path) return CS_STATUS_FILE_OPEN_FAILURE;
    LibraryOutput quiet(LibraryOutput::Mode::discard);
    ParsedEnvelope envelope;
    EnvelopePosition position;
    const unsigned status = code_sign_get_image_envelope(path->c_str(), envelope.get(), &position.offset,
                                                         &position.size, 0);
    return envelope_parsed(status) ? CS_STATUS_SUCCESS : status;
}

bool remote(const std::string &name) {
    // The match is case-sensitive and only at the start of the name, colon included.
    for (const char *scheme : {"tftp:", "ftp:", "scp:", "rcp:"}) {
        if (name.starts_with(scheme)) return true;
    }
    return false;
}

// Each command checks its own operands and names them in its own usage messages, so the
// first lines of the run functions are alike in form on purpose.
int run(Context &context) {
    const GlobalOptions &global = context.global;
    refuse_software_keys(global, "show");
    const auto &operands = context.args.positionals();
    if (operands.empty()) throw UsageError("show: say what to show: keys, running or file NAME");
    const std::string &what = operands[0];
    const bool known = what == "keys" || what == "running" || what == "file";
    if (!known) throw UsageError("show: unknown report '" + what + "' (keys, running, file)");
    const std::size_t most = what == "keys" ? 1 : 2;
    const std::size_t least = what == "file" ? 2 : 1;
    if (operands.size() < least || operands.size() > most) throw UsageError("show " + what + ": wrong number of operands");
    const std::string argument = operands.size() == 2 ? operands[1] : "";
    if (what == "running" && !argument.empty() && !is_module(argument)) {
        throw UsageError("show running: '" + argument + "' is not a module (MODULE/SUBMODULE, for example 2/0)");
    }
    JsonObject &json = context.json;
    json.add("report", json_string(what));
    if (!argument.empty()) json.add("argument", json_string(argument));

    int exit_code = 0;
    std::string command = "1";
    if (what == "keys") {
        check_key_storages(json);
    } else if (what == "running") {
        check_running_software(argument);
        command = argument.empty() ? "3" : "5";
    } else {
        command = "2";
        if (remote(argument)) {
            throw ToolError("remote_file", argument + ": remote files are not read (" + unsupported_operation + ")");
        }
        if (const auto path = quiet_linux_path(argument)) context.input_error = input_problem(*path);
    }
    if (context.input_error) {
        // The report's own line for a file it cannot read, with the status of the tools' one rule.
        say_input_problem(*context.input_error);
        const cs_status status = input_status(context.input_error->problem());
        LibraryOutput library(output_mode(global.json));
        std::printf("%%Error processing %s: %s\n", argument.c_str(), code_sign_decode_error_string(status));
        const std::string text = library.finish();
        json.add("status", json_number(status)).add("text", json_string(text));
        return static_cast<int>(status);
    }
    LibraryOutput library(output_mode(global.json));
    static_cast<void>(cs_show_commands(command.c_str(), argument.c_str(), verbose_flag(global)));
    bool cut = false;
    const std::string text = library.finish(&cut);
    if (what == "file") exit_code = static_cast<int>(locate_status(argument));
    if (global.json) {
        json.add("status", json_number(exit_code)).add("text", json_string(text));
        if (cut) json.add("text_cut", json_bool(true));
    }
    return exit_code;
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command show_command() {
    return {{"show",
             "keys\nrunning [MODULE/SUBMODULE]\nfile NAME",
             "The software authenticity reports of the device, as its command line shows them.\n"
             "  keys: the public keys in key storage: primary, revocation and backup (a storage the device "
             "root lacks is named on standard error).\n"
             "  running: the running software: the boot-up verification records, then one block per boot "
             "component with its signer and verifier; MODULE/SUBMODULE (for example 2/0) shows another module "
             "of the device.\n"
             "  file NAME: the signer of a file in device notation (bootflash:images/a.pkg); files on tftp:, "
             "ftp:, scp: and rcp: are never read.",
             {},
             "REPORT [ARGUMENT]",
             "keys, running [MODULE/SUBMODULE] or file NAME",
             {"codesign show keys", "codesign show running", "codesign show file bootflash:images/demo.pkg",
              "codesign --json show keys"},
             "0 when the report was shown (for show file: the file's envelope was found; else the status of "
             "locating it, which the report explains: 15 for a file that cannot be opened, 8 for one that is not "
             "a regular file, named on standard error with the cause); 100 for a usage error; 101 when the device "
             "root lacks what the report shows (no key storage, no running software) or the file is remote."},
            "show keys, the running software or a file's signer",
            run};
}

} // namespace cstool
