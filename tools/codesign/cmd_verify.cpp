// SPDX-License-Identifier: Apache-2.0
// codesign verify NAME: the device's package verification of a file in device notation. It writes
// the status to the result file bootflash/cs_verify_rc.txt and exits with it.
#include "device.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "report.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"

#include <codesign/commands.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <cstdio>

namespace cstool {
namespace {

// One name verified: the exit code it asks for, its JSON members, and why its file could not be
// used.
struct Outcome {
    int exit_code = 0;
    JsonObject json;
    std::optional<FileError> input_error;
};

Outcome verify_name(const GlobalOptions &global, const std::string &name, const std::optional<std::string> &path) {
    Outcome outcome;
    JsonObject &json = outcome.json;
    // A file that cannot be used is named with the cause; the verification still runs, as on the
    // device, and gives the same status (15 or 8) and writes it to the result file.
    if (path) outcome.input_error = input_problem(*path);
    if (outcome.input_error) say_input_problem(*outcome.input_error);
    json.add("file", json_string(name)).add("path", json_optional_string(path));
    const ResultFileWatch result_file;
    LibraryOutput library(output_mode(global.json));
    cs_package_findings findings{};
    const cs_status status = cs_verify_package_with_findings(name.c_str(), verbose_flag(global), &findings);
    json.add("status", json_number(status)).add("status_text", json_string(code_sign_decode_error_string(status)));
    add_findings(findings, json);
    cs_cleanup_package_findings(&findings);
    const std::string text = library.finish();
    complete_report(status, name);
    report_missing_storages(status, false, json);
    outcome.exit_code = static_cast<int>(status);
    const bool written = result_file.written(status);
    if (!written) {
        std::fflush(stdout);
        std::fprintf(stderr, "codesign: %s: the result file was not written\n", result_file.path().c_str());
        if (outcome.exit_code == 0) outcome.exit_code = kExitOutput;
    }
    json.add("result_file", json_string(result_file.path())).add("result_file_written", json_bool(written));
    json.add("text", json_string(text));
    return outcome;
}

// Each command checks its own operands and names them in its own usage messages (see
// cmd_show.cpp), so the first lines of the run functions are alike in form on purpose.
int run(Context &context) {
    const GlobalOptions &global = context.global;
    refuse_software_keys(global, "verify");
    const auto &names = context.args.positionals();
    if (names.empty()) throw UsageError("verify: give a file name (bootflash:images/a.pkg)");
    int exit_code = 0;
    JsonArray results;
    for (const std::string &name : names) {
        Outcome outcome = verify_name(global, name, quiet_linux_path(name));
        if (exit_code == 0) exit_code = outcome.exit_code;
        if (names.size() == 1) {
            context.json.append(outcome.json);
            context.input_error = outcome.input_error;
        } else {
            outcome.json.add("error", input_error_json(outcome.input_error));
            results.add(outcome.json);
        }
    }
    if (names.size() > 1) {
        context.json.add("status", json_number(exit_code)).add("results", results.value());
    }
    return exit_code;
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command verify_command() {
    return {{"verify",
             "NAME...",
             "Verifies a package named in device notation (bootflash:images/a.pkg, or stby-bootflash:images/a.pkg "
             "for the standby unit) as the device does: the envelope is the image header's TLV 12, the first 56 "
             "bytes are hashed as zeros, the keys come from the device's key storage. The status is reported, "
             "written to bootflash/cs_verify_rc.txt under the device root, and is the exit status. A key storage "
             "the device root lacks is named after a failure. Several names are verified one after the other, in "
             "the order given: each rewrites the device's one result file, which ends holding the last one's "
             "status.\n\n"
             "With --json: one JSON object with the status and its text, the Linux path, the envelope's offset "
             "and size, its signer fields and the computed SHA-512 digest (null when not computed); the report "
             "text goes to standard error.\n\n"
             "For a file outside the device notation, or an ELF program, use verify-file.",
             {},
             "NAME...",
             "files in device notation: DEVICE:PATH (a '..' may not leave the device)",
             {"codesign verify bootflash:images/demo.pkg", "codesign --json verify stby-bootflash:images/demo.pkg",
              "codesign verify bootflash:images/demo.pkg stby-bootflash:images/demo.pkg"},
             "the verification status (0 success, 1..88; the first that is not 0 for several names; 15 for a "
             "file that cannot be opened, 8 for one that is not a regular file, each named on standard error "
             "with the cause); 100 for a usage error; 102 when the result file could not be written after a "
             "successful verification (after a failure the status stays the exit status)."},
            "verify a package in device notation (bootflash:...)",
            run};
}

} // namespace cstool
