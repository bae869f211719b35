// SPDX-License-Identifier: Apache-2.0
// cs-sign: the signing tool. It makes RSA keys, key records and key storages signed by the
// rollover key, signature envelopes, and signed files, packages, ELF programs and hashes that
// the verification library accepts.
#include "commands.hpp"
#include "errors.hpp"
#include "key_source.hpp"
#include "pkcs11_token.hpp"

#include "tools/common/json.hpp"
#include "tools/common/version.hpp"

#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Runs one command per process and turns every outcome into an exit status, with messages on
// standard error and optional JSON on standard output. main() deals with the version and help
// words first, then finds the command in a table built once, parses the remaining words against
// its definition, applies the key options and runs it. A prepared signing file is committed only
// after the command returns 0. Errors arrive as exceptions and leave through report(), and token
// modules are closed last, when the command's keys are gone.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Works on its own copy of the table, so the key options are in place before the list becomes
// constant.
std::vector<cssign::Command> with_key_sources(std::vector<cssign::Command> all) {
    for (auto &c : all) cssign::add_key_source_options(c.def);
    return all;
}

// Built at the first call and unchanged afterwards, so pointers to its elements stay valid until
// the process ends.
const std::vector<cssign::Command> &commands() {
    static const std::vector<cssign::Command> all = with_key_sources({
        cssign::keygen_command(),      cssign::key_record_command(),   cssign::key_storage_command(),
        cssign::sign_file_command(),   cssign::sign_package_command(), cssign::sign_elf_command(),
        cssign::sign_hash_command(),   cssign::envelope_command(),     cssign::ldwm_envelope_command(),
        cssign::device_root_command(),  cssign::attach_command(),
    });
    return all;
}

// The match is exact; the pointer refers into the static table and is null when no command has the
// name.
const cssign::Command *find_command(const std::string &name) {
    for (const auto &c : commands())
        if (c.def.name == name) return &c;
    return nullptr;
}

// A word in the command's place that is none: an unknown option or an unknown command, with the
// nearest name when it looks like a slip for one.
std::string unknown_word(const std::string &word) {
    // A lone "-" is treated as a command name. For an option, the value is cut off before the
    // comparison: "--versoin=1" is reported and matched as "--versoin".
    if (word.size() > 1 && word[0] == '-') {
        const std::string spelled = word.substr(0, word.find('='));
        return "unknown option '" + spelled + "'" + cstool::did_you_mean(spelled, {"--help", "--version"});
    }
    std::vector<std::string> names;
    for (const auto &c : commands()) names.push_back(c.def.name);
    // "help" is handled in main() and has no table entry, so it is added by hand to be suggested.
    names.emplace_back("help");
    return "unknown command '" + word + "'" + cstool::did_you_mean(word, names);
}

// The stream is the caller's choice: standard output when help was asked for, standard error when
// the command line was empty.
void print_overview(std::ostream &out) {
    out << "Usage: cs-sign COMMAND [OPTIONS]\n\n"
           "Makes keys, key records, key storages and device roots, signature envelopes, and signed\n"
           "files, packages, ELF programs and hashes for the code-signing verification library.\n\n"
           "Commands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto &c : commands()) rows.emplace_back(c.def.name, c.summary);
    out << cstool::command_rows(rows);
    out << "\nOptions:\n"
        << cstool::option_rows({{"help", "", "this overview; after a command, that command's help", false, 'h'},
                                {"version", "", "the version the tool was built from"}});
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
           "Keys, key records and key storages that exist are replaced only with --force.\n"
           "With --json, a command prints one JSON object on standard output, on failure too:\n"
           "{\"command\", \"exit_code\", \"error\": {\"kind\", \"message\"}}.\n"
           "Exit status: "
        << cssign::kExitStatusText << "\n";
}

// How a run ended when it did not succeed.
struct Failed {
    int exit_code;
    std::string kind;
    std::string message;
    bool usage_hint; // point at the command's --help
};

// Returns the exit code it was given, so a caller can report and return in one statement. The
// plain message goes to standard error even with JSON on, which leaves standard output to the JSON
// object.
int report(const std::optional<std::string> &command, const Failed &f, bool json) {
    const std::string who = command ? "cs-sign " + *command : "cs-sign";
    std::cerr << who << ": " << (f.kind == "usage" ? "" : "error: ") << f.message << "\n";
    if (f.usage_hint) std::cerr << "Run '" << who << " --help' for " << (command ? "its options" : "the list of commands") << ".\n";
    if (json) {
        cstool::JsonObject out;
        // The command is null when the run failed before a known command was found.
        out.add("command", command ? cstool::json_string(*command) : cstool::json_null())
            .add("exit_code", cstool::json_number(f.exit_code))
            .add("error", cstool::json_error(f.kind, f.message));
        std::cout << out.str() << "\n";
    }
    return f.exit_code;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Looked up in the raw words before any parsing, so that a command line that fails to parse
    // can still be answered in JSON.
    const bool json = cstool::option_on_line(args, "--json");
    if (args.empty()) {
        print_overview(std::cerr);
        return kExitUsage;
    }
    // The empty case has returned above, so the first element exists.
    const std::string &name = args[0];
    if (name == "--version") {
        std::cout << cstool::version_line("cs-sign") << "\n";
        return 0;
    }
    if (name == "--help" || name == "-h" || name == "help") {
        // Only the word after "help" counts: "cs-sign help sign-elf" prints that command's
        // options, and further words are ignored.
        if (args.size() > 1) {
            if (const auto *c = find_command(args[1])) {
                std::cout << cssign::help_text(c->def);
                return 0;
            }
            return report(std::nullopt, {kExitUsage, "usage", unknown_word(args[1]), true}, json);
        }
        print_overview(std::cout);
        return 0;
    }
    const cssign::Command *command = find_command(name);
    if (command == nullptr) return report(std::nullopt, {kExitUsage, "usage", unknown_word(name), true}, json);
    // Token sessions end before exit, with every key of the command gone.
    struct CloseTokens {
        // Declaring the deleted copy constructor suppresses the implicit default constructor, so
        // it has to be asked for.
        CloseTokens() = default;
        CloseTokens(const CloseTokens &) = delete;
        CloseTokens &operator=(const CloseTokens &) = delete;
        ~CloseTokens() { cssign::close_pkcs11(); }
    } close_tokens;
    // close_tokens lives outside this block, so unwinding destroys the keys made by the command
    // first, then a handler reports, and only then are the modules closed.
    try {
        auto parsed = cssign::parse_command_line(command->def, {args.begin() + 1, args.end()});
        // Help is answered before key options are applied or the command runs, so it needs no
        // token, key or file.
        if (parsed.help_requested()) {
            std::cout << cssign::help_text(command->def);
            return 0;
        }
        cssign::configure_key_sources(parsed);
        const int status = command->run(parsed);
        // With a non-zero status the prepare file is not committed, even though no exception was
        // thrown.
        if (status == 0) cssign::commit_prepared();
        return status;
    } catch (const cssign::UsageError &e) {
        return report(name, {kExitUsage, "usage", e.what(), true}, json);
    } catch (const cssign::Failure &e) {
        // The kind comes from the exception, such as "exists" for an output file already there,
        // and lets a JSON reader tell failures apart without parsing the message.
        return report(name, {kExitFailure, e.kind(), e.what(), false}, json);
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so its handler has to stand before the
        // general one to be reached.
        return report(name, {kExitFailure, "failure", "out of memory", false}, json);
    } catch (const std::exception &e) {
        return report(name, {kExitFailure, "failure", e.what(), false}, json);
    }
}
