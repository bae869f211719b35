// SPDX-License-Identifier: Apache-2.0
// codesign: the operator tool of the code-signing library. It runs the device's software
// authenticity commands (reports, package and file verification, package commands of the
// virtualization manager, signed hashes, self-tests) on a device, or on a development machine
// over a device root (--device DIR).
#include "tool.hpp"

#include "tools/common/files.hpp"
#include "tools/common/version.hpp"


#include <codesign/diag.h>
#include <codesign/host.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace cstool {
namespace {

// The order here is the order of the help listing. The vector is static because find() returns
// pointers into it, which must stay valid for the whole run.
const std::vector<Command> &all_commands() {
    static const std::vector<Command> commands = {
        show_command(),        verify_command(),    verify_file_command(),   package_command(),
        verify_hash_command(), self_test_command(), dump_envelope_command(),
    };
    return commands;
}

const Command *find(const std::string &name) {
    for (const Command &c : all_commands()) {
        if (c.def.name == name) return &c;
    }
    return nullptr;
}

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const Command &c : all_commands()) names.push_back(c.def.name);
    names.emplace_back("help");
    return names;
}

// A command name that is not one, with the nearest command when it looks like a slip.
UsageError unknown_command(const std::string &name) {
    return UsageError("unknown command '" + name + "'" + did_you_mean(name, command_names()));
}

const std::vector<OptionDef> &global_options() {
    static const std::vector<OptionDef> options = {
        {"device", "DIR",
         "the device root: the device's state lives under DIR (key storage in platform/keystore/T, entities in "
         "platform/entity/E, bootflash/, tmp/); default: $CODESIGN_DEVICE_ROOT, else /"},
        {"verbose", "", "verification progress, computed and embedded hashes", false, 'v'},
        {"debug", "CLASSES",
         "library debug output: key,envelope,errors,verbose,show,revocation,all (comma separated) or a mask "
         "from 0 to 63",
         true},
        {"software-keys", "",
         "verify against the key storage images built into the library (verify-file, verify-hash, package "
         "verify)"},
        {"json", "",
         "one JSON object on standard output for every run, errors included: the command's members, exit_code "
         "and error (null, or its kind and message); the library's report text goes to standard error and into "
         "the member text"},
        {"version", "", "the version the tool was built from, and exit"},
    };
    return options;
}

constexpr std::string_view kExitStatus =
    "Exit status: a verification exits with its status (0 success, 1..88 the library's status\n"
    "codes). A file named on the line that cannot be used gives, in every command, the status\n"
    "the library gives the same fault: 15 when it cannot be opened (missing, not permitted), 8\n"
    "when it is not a regular file or is too large, 16 when reading it fails. 100 a usage error;\n"
    "101 the device root lacks what a report shows, or a remote file; 102 a file the command\n"
    "writes could not be written.\n";

// Builds the general help from the same tables that drive parsing, so a new command or option
// appears without a change here.
std::string overview() {
    std::vector<std::pair<std::string, std::string>> commands;
    for (const Command &c : all_commands()) commands.emplace_back(c.def.name, c.summary);
    std::vector<OptionDef> options = global_options();
    options.push_back({"help", "", "this help; after a command, that command's help", false, 'h'});
    return "Usage: codesign [GLOBAL OPTIONS] COMMAND [ARGUMENTS]\n"
           "\n"
           "Software authenticity commands of the code-signing library: reports of the keys and of\n"
           "the running software, verification of packages, files, ELF programs and signed hashes.\n"
           "\n"
           "Commands:\n" +
           command_rows(commands) +
           "\n"
           "Global options (anywhere on the line):\n" +
           option_rows(options) + "\n" + std::string(kExitStatus) +
           "Run 'codesign COMMAND --help' for a command's arguments.\n";
}

// What a run ends with: the exit code, and for a failure of the tool's own its kind and message.
struct Ending {
    int exit_code = 0;
    std::string kind{};
    std::string message{};
    std::string command{}; // for the usage hint
    bool said = false;     // the message is already on standard error
};

// The error_code overloads keep the file system calls from throwing, so a path that cannot be
// examined is reported as a usage error like any other non-directory.
void set_device_root(const std::string &dir) {
    std::error_code ec;
    if (dir.empty()) throw UsageError("--device: give a directory");
    if (!std::filesystem::is_directory(dir, ec)) throw UsageError("--device " + dir + ": not a directory");
    // Made absolute so that the root does not depend on the working directory; if that fails, the
    // path is used as given.
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    cs_host_set_device_root(ec ? dir.c_str() : absolute.c_str());
}

GlobalOptions read_globals(const ParsedArgs &parsed) {
    GlobalOptions global;
    global.device = parsed.get("device");
    global.verbose = parsed.has("verbose");
    global.json = parsed.has("json");
    global.software_keys = parsed.has("software-keys");
    // Each --debug adds its bits to the mask, so repeating the option combines the classes.
    for (const std::string &classes : parsed.all("debug")) global.debug_mask |= parse_debug_classes(classes);
    return global;
}

// Prints `text` (a help or overview) as the run's output.
int print_help(const std::string &text, bool json, JsonObject &out) {
    if (json) {
        out.add("help", json_string(text));
    } else {
        std::fputs(text.c_str(), stdout);
    }
    return 0;
}

Ending run(const std::vector<std::string> &args, JsonObject &out) {
    std::string command_name;
    try {
        std::vector<std::string> rest;
        const ParsedArgs global_args = take_options_anywhere(global_options(), args, rest);
        const GlobalOptions global = read_globals(global_args);
        if (global_args.has("version")) {
            out.add("command", json_null());
            if (global.json) {
                out.add("version", json_string(project_version()))
                    .add("revision", json_optional_string(source_revision().empty()
                                                              ? std::nullopt
                                                              : std::optional<std::string>(source_revision())));
            } else {
                std::printf("%s\n", version_line("codesign").c_str());
            }
            return {0};
        }
        const bool help = !rest.empty() && (rest[0] == "--help" || rest[0] == "-h");
        if (help || (!rest.empty() && rest[0] == "help")) {
            if (rest.size() == 1) {
                out.add("command", json_null());
                return {print_help(overview(), global.json, out)};
            }
            const Command *c = find(rest[1]);
            if (c == nullptr) throw unknown_command(rest[1]);
            out.add("command", json_string(c->def.name));
            return {print_help(help_text("codesign", c->def), global.json, out)};
        }
        if (rest.empty()) {
            if (!global.json) std::fputs(overview().c_str(), stderr);
            return {kExitUsage, "usage", "give a command", ""};
        }
        const Command *command = find(rest[0]);
        if (command == nullptr) {
            const std::string &word = rest[0];
            if (word.empty()) throw UsageError("an empty argument is not a command");
            if (word.size() > 1 && word[0] == '-') {
                // An option the line does not know, before any command: the global options are
                // the ones that may stand there.
                const std::string spelled = word.substr(0, word.find('='));
                std::vector<std::string> known = option_spellings(global_options());
                known.emplace_back("--help");
                throw UsageError("unknown option '" + spelled + "'" + did_you_mean(spelled, known));
            }
            throw unknown_command(word);
        }
        command_name = command->def.name;
        out.add("command", json_string(command_name));
        const ParsedArgs parsed = parse_command_line(command->def, {rest.begin() + 1, rest.end()}, global_options());
        if (parsed.help_requested()) return {print_help(help_text("codesign", command->def), global.json, out)};
        for (const std::string &operand : parsed.positionals()) {
            if (operand.empty()) throw UsageError(command_name + ": an empty argument names nothing");
        }
        if (global.device) set_device_root(*global.device);
        if (global.debug_mask != 0) cs_enable_debug_flag(global.debug_mask, 1);
        Context context{global, parsed, out};
        const int exit_code = command->run(context);
        if (context.input_error) {
            const FileError &e = *context.input_error;
            return {exit_code, std::string(problem_name(e.problem())), e.what(), command_name, true};
        }
        return {exit_code};
    } catch (const UsageError &e) {
        return {kExitUsage, "usage", e.what(), command_name};
    } catch (const ToolError &e) {
        return {e.exit_code(), e.kind(), e.what(), command_name};
    } catch (const FileError &e) {
        const bool output = e.problem() == FileProblem::cannot_write;
        const int code = output ? kExitOutput : static_cast<int>(input_status(e.problem()));
        return {code, std::string(problem_name(e.problem())), e.what(), command_name};
    } catch (const std::exception &e) {
        return {kExitInput, "failure", e.what(), command_name};
    }
}

} // namespace

cs_status input_status(FileProblem problem) noexcept {
    switch (problem) {
    case FileProblem::cannot_open: return CS_STATUS_FILE_OPEN_FAILURE;
    case FileProblem::not_regular:
    case FileProblem::too_large: return CS_STATUS_UNUSABLE_IMAGE_FILE;
    case FileProblem::read_failed:
    case FileProblem::cannot_write: break;
    }
    return CS_STATUS_FILE_READ_FAILURE;
}

void say_input_problem(const FileError &error) {
    std::fflush(stdout);
    std::fprintf(stderr, "codesign: %s\n", error.what());
}

JsonValue input_error_json(const std::optional<FileError> &error) {
    return error ? json_error(problem_name(error->problem()), error->what()) : json_null();
}

// For commands that cannot honour --software-keys: an explicit refusal keeps the user from
// believing that the built-in keys were used.
void refuse_software_keys(const GlobalOptions &global, std::string_view command) {
    if (global.software_keys) {
        throw UsageError("--software-keys does not apply to " + std::string(command) +
                         " (it runs as on the device, with the device's key storage)");
    }
}

} // namespace cstool

int main(int argc, char **argv) {
    using namespace cstool;
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool json = option_on_line(args, "--json");
    JsonObject out;
    const Ending end = run(args, out);
    std::fflush(stdout);
    if (!end.message.empty() && !end.said) {
        std::fprintf(stderr, "codesign: %s\n", end.message.c_str());
        if (end.kind == "usage") {
            std::fprintf(stderr, "Run 'codesign %s--help' for usage.\n",
                         end.command.empty() ? "" : (end.command + " ").c_str());
        }
    }
    if (json) {
        JsonObject result;
        if (end.message.empty() || end.said) {
            result = out; // the command ran: its members stand, an unusable input among them
        } else if (!end.command.empty()) {
            result.add("command", json_string(end.command));
        } else {
            result.add("command", json_null());
        }
        result.add("exit_code", json_number(end.exit_code));
        result.add("error", end.message.empty() ? json_null() : json_error(end.kind, end.message));
        const std::string line = result.str() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // The error flag, not only this flush: an earlier flush may have met the failure already.
    if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && end.exit_code == 0) return kExitOutput;
    return end.exit_code;
}
