// SPDX-License-Identifier: Apache-2.0
// cs-sign: the signing tool. It makes RSA keys, key records and key storages signed by the
// rollover key, signature envelopes, and signed files, packages, ELF programs and hashes that
// the verification library accepts.
#include "commands.hpp"
#include "errors.hpp"
#include "key_source.hpp"
#include "pkcs11_token.hpp"

#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::vector<cssign::Command> with_key_sources(std::vector<cssign::Command> all) {
    for (auto &c : all) cssign::add_key_source_options(c.def);
    return all;
}

const std::vector<cssign::Command> &commands() {
    static const std::vector<cssign::Command> all = with_key_sources({
        cssign::keygen_command(),      cssign::key_record_command(),   cssign::key_storage_command(),
        cssign::sign_file_command(),   cssign::sign_package_command(), cssign::sign_elf_command(),
        cssign::sign_hash_command(),   cssign::envelope_command(),     cssign::ldwm_envelope_command(),
        cssign::device_root_command(),  cssign::attach_command(),
    });
    return all;
}

const cssign::Command *find_command(const std::string &name) {
    for (const auto &c : commands())
        if (c.def.name == name) return &c;
    return nullptr;
}

void print_overview(std::ostream &out) {
    out << "Usage: cs-sign COMMAND [OPTIONS]\n\n"
           "Makes keys, key records, key storages and device roots, signature envelopes, and signed\n"
           "files, packages, ELF programs and hashes for the code-signing verification library.\n\n"
           "Commands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto &c : commands()) rows.emplace_back(c.def.name, c.summary);
    out << cstool::command_rows(rows);
    out << "\nExamples:\n"
           "  cs-sign keygen --out acme-production.pem\n"
           "  cs-sign sign-file --in image.bin --key acme-production.pem --signer \"CN=Acme;OU=Images;O=Acme\"\n"
           "  cs-sign sign-elf --in prog --out prog.signed --key acme-production.pem\n"
           "  cs-sign device-root acme-device --rollover keys/dev/dev-rollover.pem --production acme-production.pem\n"
           "\nKeys: a PEM file, or a key in a PKCS#11 token named by a pkcs11: URI (RFC 7512), e.g.\n"
           "  --key 'pkcs11:token=release;object=production-1;type=private'\n"
           "Its module: the URI's module-path= or module-name=, else --pkcs11-module, else the system's.\n"
           "Its PIN: the URI's pin-source=, else $CS_SIGN_PKCS11_PIN, else asked for on the terminal.\n"
           "--signing-helper CMD signs through a program instead; --prepare TBS and 'cs-sign attach'\n"
           "sign in two steps.\n"
           "\nRun 'cs-sign COMMAND --help' for the options of a command.\n"
           "BYTES arguments are text as given, hex:DIGITS, or @FILE (the file's bytes).\n"
           "Numbers are decimal or 0x-prefixed hexadecimal.\n"
           "Exit status: "
        << cssign::kExitStatusText << "\n";
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_overview(std::cerr);
        return kExitUsage;
    }
    const std::string &name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        if (args.size() > 1) {
            if (const auto *c = find_command(args[1])) {
                std::cout << cssign::help_text(c->def);
                return 0;
            }
            std::cerr << "cs-sign: unknown command '" << args[1] << "'\n";
            return kExitUsage;
        }
        print_overview(std::cout);
        return 0;
    }
    const cssign::Command *command = find_command(name);
    if (command == nullptr) {
        std::cerr << "cs-sign: unknown command '" << name << "'\nRun 'cs-sign --help' for the list of commands.\n";
        return kExitUsage;
    }
    // Token sessions end before exit, with every key of the command gone.
    struct CloseTokens {
        CloseTokens() = default;
        CloseTokens(const CloseTokens &) = delete;
        CloseTokens &operator=(const CloseTokens &) = delete;
        ~CloseTokens() { cssign::close_pkcs11(); }
    } close_tokens;
    try {
        auto parsed = cssign::parse_command_line(command->def, {args.begin() + 1, args.end()});
        if (parsed.help_requested()) {
            std::cout << cssign::help_text(command->def);
            return 0;
        }
        cssign::configure_key_sources(parsed);
        return command->run(parsed);
    } catch (const cssign::UsageError &e) {
        std::cerr << "cs-sign " << name << ": " << e.what() << "\nRun 'cs-sign " << name
                  << " --help' for its options.\n";
        return kExitUsage;
    } catch (const std::bad_alloc &) {
        std::cerr << "cs-sign " << name << ": error: out of memory\n";
        return kExitFailure;
    } catch (const std::exception &e) {
        std::cerr << "cs-sign " << name << ": error: " << e.what() << "\n";
        return kExitFailure;
    }
}
