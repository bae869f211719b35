// codesign verify NAME: the device's package verification of a file in device notation. It writes
// the status to the result file bootflash/cs_verify_rc.txt and exits with it.
#include "commands.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "common/status_codes.hpp"

#include <codesign/commands.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <cstdlib>
#include <memory>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign verify NAME [--json]\n"
    "\n"
    "Verifies a package named in device notation (bootflash:images/a.pkg, or\n"
    "stby-bootflash:images/a.pkg for the standby unit) as the device does: the envelope is\n"
    "the image header's TLV 12, the first 56 bytes are hashed as zeros, the keys come from the\n"
    "device's key storage. The status is reported, written to bootflash/cs_verify_rc.txt under\n"
    "the device root, and is the exit status.\n"
    "\n"
    "  --json   print one JSON object: the status and its text, the Linux path, the envelope's\n"
    "           offset and size, its signer fields and the computed SHA-512 digest (null when\n"
    "           not computed); the report text goes to standard error\n"
    "\n"
    "Exit status: the verification status (0 success, 1..88), 100 for a usage error.\n"
    "For a file outside the device notation, or an ELF program, use verify-file.\n";

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    refuse_software_keys(global, "verify");
    const CommandArgs parsed = parse_command_args(args, {});
    if (parsed.operands().size() != 1) throw UsageError("verify: give one file name (bootflash:images/a.pkg)");
    const std::string &name = parsed.operands()[0];
    const unsigned verbose = verbose_flag(global);
    if (!global.json) {
        return static_cast<int>(cs_show_commands("4", name.c_str(), verbose));
    }

    JsonObject out;
    out.add("command", json_string("verify")).add("file", json_string(name));
    cs_status status = 0;
    JsonValue path_json = json_null(), position_json = json_null(), signer_json = json_null(), digest_json = json_null();
    {
        const StdoutToStderr quiet(true);
        // What was verified, as the verification itself parsed and hashed it.
        cs_package_findings findings{};
        status = cs_verify_package_with_findings(name.c_str(), verbose, &findings);
        const std::unique_ptr<char, FreeDeleter> path(convert_filename_from_quor_to_linux(name.c_str()));
        if (path) path_json = json_string(path.get());
        if (findings.envelope_offset >= 0) {
            position_json = JsonObject()
                                .add("offset", json_number(findings.envelope_offset))
                                .add("size", json_number(findings.envelope_size))
                                .value();
        }
        if (findings.envelope_parsed != 0) signer_json = envelope_json(findings.envelope).value();
        if (findings.digest_computed != 0) digest_json = json_string(hex(findings.digest));
        cs_cleanup_package_findings(&findings);
    }
    out.add("path", path_json)
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("envelope", position_json)
        .add("signer", signer_json)
        .add("digest", digest_json);
    print_json(out);
    return static_cast<int>(status);
}

} // namespace

Command verify_command() { return {"verify", "verify a package in device notation (bootflash:...)", kHelp, run}; }

} // namespace cstool
