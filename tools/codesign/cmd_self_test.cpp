// SPDX-License-Identifier: Apache-2.0
// codesign self-test: the library's known-answer tests of SHA-512 and RSA-2048 verification.
#include "library_output.hpp"
#include "tool.hpp"

#include <codesign/crypto.h>
#include <codesign/status.h>

#include <cstdio>

namespace cstool {
namespace {

void report(const char *name, cs_status status) {
    if (status == 0) {
        std::printf("%s self-test: passed\n", name);
    } else {
        std::printf("%s self-test: FAILED (%u: %s)\n", name, status, code_sign_decode_error_string(status));
    }
}

JsonValue result(cs_status status) {
    return JsonObject()
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .value();
}

int run(Context &context) {
    const GlobalOptions &global = context.global;
    refuse_software_keys(global, "self-test");
    LibraryOutput library(output_mode(global.json));
    const int verbose = global.verbose ? 1 : 0;
    const cs_status sha = cs_sha2_self_test(verbose);
    if (verbose != 0) std::printf("\n");
    report("SHA-512", sha);
    const cs_status rsa = cs_self_test_rsa2048(verbose);
    report("RSA-2048", rsa);
    const std::string text = library.finish();
    const cs_status status = sha != 0 ? sha : rsa;
    context.json.add("status", json_number(status))
        .add("sha512", result(sha))
        .add("rsa2048", result(rsa))
        .add("text", json_string(text));
    return static_cast<int>(status);
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command self_test_command() {
    return {{"self-test",
             "",
             "Runs the library's known-answer tests: SHA-512 of \"abc\" against its published digest, and an "
             "RSA-2048 signature against a fixed test key. --verbose shows both digests.",
             {},
             "",
             "",
             {"codesign self-test", "codesign --json self-test"},
             "0 when both pass, else the status of the first that failed (64 for SHA-512); 100 for a usage "
             "error."},
            "run the SHA-512 and RSA-2048 known-answer tests",
            run};
}

} // namespace cstool
