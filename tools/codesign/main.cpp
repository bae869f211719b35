// codesign: the operator tool of the code-signing library. It runs the device's software
// authenticity commands (reports, package and file verification, package commands of the
// virtualization manager, signed hashes, self-tests) on a device, or on a development machine
// over a device root (--device DIR).
#include "commands.hpp"
#include "options.hpp"

#include <codesign/diag.h>
#include <codesign/host.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace cstool {
namespace {

const std::vector<Command> &all_commands() {
    static const std::vector<Command> commands = {
        show_command(),        verify_command(),    verify_file_command(),   package_command(),
        verify_hash_command(), self_test_command(), dump_envelope_command(),
    };
    return commands;
}

const Command *find(const std::string &name) {
    for (const Command &c : all_commands()) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

void print_overview(std::FILE *out) {
    std::string text =
        "Usage: codesign [GLOBAL OPTIONS] COMMAND [ARGUMENTS]\n"
        "\n"
        "Software authenticity commands of the code-signing library: reports of the keys and of\n"
        "the running software, verification of packages, files, ELF programs and signed hashes.\n"
        "\n"
        "Commands:\n";
    for (const Command &c : all_commands()) {
        text += "  " + std::string(c.name) + std::string(16 - c.name.size(), ' ') + std::string(c.summary) + "\n";
    }
    text +=
        "\n"
        "Global options (anywhere on the line):\n"
        "  --device DIR       the device root: the device's state lives under DIR (key storage in\n"
        "                     platform/keystore/T, entities in platform/entity/E, bootflash/, tmp/);\n"
        "                     default: $CODESIGN_DEVICE_ROOT, else /\n"
        "  --verbose, -v      verification progress, computed and embedded hashes\n"
        "  --debug CLASSES    library debug output: key,envelope,errors,verbose,show,revocation,all\n"
        "                     (comma separated) or a mask from 0 to 63\n"
        "  --software-keys    verify against the key storage images built into the library\n"
        "                     (verify-file, verify-hash, package verify --keep)\n"
        "  --json             verify commands and dump-envelope: one JSON object on standard\n"
        "                     output; the library's report text goes to standard error\n"
        "  --help, -h         this help; after a command, that command's help\n"
        "\n"
        "Exit status: a verification exits with its status (0 success, 1..88 the library's status\n"
        "codes); 100 a usage error; 101 an input the tool reads itself could not be read.\n"
        "Run 'codesign COMMAND --help' for a command's arguments.\n";
    std::fputs(text.c_str(), out);
}

int usage_error(const std::string &message, const std::string &command) {
    std::fflush(stdout);
    std::cerr << "codesign: " << message << "\n"
              << "Run 'codesign " << (command.empty() ? "" : command + " ") << "--help' for usage.\n";
    return kExitUsage;
}

void set_device_root(const std::string &dir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) throw UsageError("--device " + dir + ": not a directory");
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    cs_host_set_device_root(ec ? dir.c_str() : absolute.c_str());
}

int run(const std::vector<std::string> &args) {
    std::vector<std::string> rest;
    std::string command_name;
    try {
        const GlobalOptions global = parse_global_options(args, rest);
        if (!rest.empty() && rest[0] == "help") {
            if (rest.size() == 1) {
                print_overview(stdout);
                return 0;
            }
            rest.erase(rest.begin());
            const Command *c = find(rest[0]);
            if (c == nullptr) return usage_error("unknown command '" + rest[0] + "'", "");
            std::fputs(std::string(c->help).c_str(), stdout);
            return 0;
        }
        if (rest.empty()) {
            if (global.help) {
                print_overview(stdout);
                return 0;
            }
            print_overview(stderr);
            return kExitUsage;
        }
        command_name = rest[0];
        const Command *command = find(command_name);
        if (command == nullptr) {
            const std::string name = command_name;
            command_name.clear();
            return usage_error("unknown command '" + name + "'", "");
        }
        if (global.help) {
            std::fputs(std::string(command->help).c_str(), stdout);
            return 0;
        }
        if (global.device) set_device_root(*global.device);
        if (global.debug_mask != 0) cs_enable_debug_flag(global.debug_mask, 1);
        rest.erase(rest.begin());
        return command->run(global, rest);
    } catch (const UsageError &e) {
        return usage_error(e.what(), command_name);
    } catch (const ToolError &e) {
        std::fflush(stdout);
        std::cerr << "codesign: " << e.what() << "\n";
        return kExitToolError;
    }
}

} // namespace

void refuse_json(const GlobalOptions &global, std::string_view command) {
    if (global.json) throw UsageError("--json does not apply to " + std::string(command));
}

void refuse_software_keys(const GlobalOptions &global, std::string_view command) {
    if (global.software_keys) {
        throw UsageError("--software-keys does not apply to " + std::string(command) +
                         " (it runs as on the device, with the device's key storage)");
    }
}

} // namespace cstool

int main(int argc, char **argv) {
    const int code = cstool::run(std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    return code;
}
