// codesign self-test: the library's known-answer tests of SHA-512 and RSA-2048 verification.
#include "commands.hpp"

#include <codesign/crypto.h>
#include <codesign/status.h>

#include <cstdio>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign self-test\n"
    "\n"
    "Runs the library's known-answer tests: SHA-512 of \"abc\" against its published digest,\n"
    "and an RSA-2048 signature against a fixed test key. --verbose shows both digests.\n"
    "\n"
    "Exit status: 0 when both pass, else the status of the first that failed (64 for SHA-512);\n"
    "100 for a usage error.\n";

void report(const char *name, cs_status status) {
    if (status == 0) {
        std::printf("%s self-test: passed\n", name);
    } else {
        std::printf("%s self-test: FAILED (%u: %s)\n", name, status, code_sign_decode_error_string(status));
    }
}

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    refuse_json(global, "self-test");
    refuse_software_keys(global, "self-test");
    if (!parse_command_args(args, {}).operands().empty()) throw UsageError("self-test: takes no operands");
    const int verbose = global.verbose ? 1 : 0;
    const cs_status sha = cs_sha2_self_test(verbose);
    if (verbose != 0) std::printf("\n");
    report("SHA-512", sha);
    const cs_status rsa = cs_self_test_rsa2048(verbose);
    report("RSA-2048", rsa);
    return static_cast<int>(sha != 0 ? sha : rsa);
}

} // namespace

Command self_test_command() { return {"self-test", "run the SHA-512 and RSA-2048 known-answer tests", kHelp, run}; }

} // namespace cstool
