// codesign package show|verify PACKAGE ENVELOPE: the commands for packages of the virtualization
// manager, a package file with its envelope in a file of its own.
#include "commands.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "common/status_codes.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <unistd.h>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign package show PACKAGE ENVELOPE [--name NAME]\n"
    "       codesign package verify PACKAGE ENVELOPE [--name NAME] [--keep [--operation-type N]] [--json]\n"
    "\n"
    "A package of the virtualization manager and its detached signature envelope (a file of at\n"
    "least 256 bytes). 'show' prints the signer; 'verify' joins package and envelope into one\n"
    "buffer, the envelope last, and verifies it. As on the device, BOTH FILES ARE DELETED once\n"
    "the envelope has parsed, whatever the outcome; an envelope that does not parse deletes\n"
    "nothing.\n"
    "\n"
    "  --name NAME          the name shown in the reports (default: PACKAGE)\n"
    "  --keep               verify without the command around it: nothing is deleted and the\n"
    "                       exit status is the verification status\n"
    "  --operation-type N   with --keep: the operation type (64 records the boot-up verification)\n"
    "  --software-keys      with --keep: the primary keys are the images built into the library\n"
    "  --json               verify: one JSON object with the status, its text, the signer fields\n"
    "                       and the computed digest; report text goes to standard error\n"
    "\n"
    "Exit status: show: 0 when the signer printed, else the status; verify: the command's\n"
    "result, which is the envelope's parse status (0, or 54 for missing fields) whatever the\n"
    "verification outcome (that is reported), or the status of reading the envelope file;\n"
    "verify --keep: the verification status. 100 for a usage error.\n";

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

// Signer fields and digest, taken before the command deletes the files.
struct Preview {
    JsonValue signer = json_null();
    JsonValue digest = json_null();
};

Preview preview(const std::string &package, const std::string &envelope_file, std::uint32_t operation_type) {
    Preview out;
    try {
        const std::vector<std::uint8_t> envelope_bytes = read_file(envelope_file);
        ParsedEnvelope envelope;
        const cs_status parsed = cs_parse_signature_envelope(
            envelope_bytes.data(), static_cast<std::int32_t>(envelope_bytes.size()), envelope.get());
        if (parsed == 0 || parsed == cs::status::kEnvMissingFields) out.signer = envelope_json(envelope.record()).value();
        std::vector<std::uint8_t> joined = read_file(package);
        const EnvelopePosition position{static_cast<std::int32_t>(joined.size()),
                                        static_cast<std::int32_t>(envelope_bytes.size())};
        joined.insert(joined.end(), envelope_bytes.begin(), envelope_bytes.end());
        if (const auto digest = library_digest(joined, position, operation_type)) out.digest = json_string(hex(*digest));
    } catch (const ToolError &) {
        // The command reports the file it cannot read.
    }
    return out;
}

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    const CommandArgs parsed = parse_command_args(args, {{"name", true}, {"keep", false}, {"operation-type", true}});
    const auto &operands = parsed.operands();
    if (operands.empty()) throw UsageError("package: say show or verify");
    const std::string &action = operands[0];
    if (action != "show" && action != "verify") throw UsageError("package: unknown action '" + action + "' (show, verify)");
    if (operands.size() != 3) throw UsageError("package " + action + ": give PACKAGE and ENVELOPE");
    const std::string &package = operands[1];
    const std::string &envelope = operands[2];
    const std::string display = parsed.get("name").value_or(package);
    const bool keep = parsed.has("keep");
    const unsigned verbose = verbose_flag(global);
    if (action == "show") {
        refuse_json(global, "package show");
        refuse_software_keys(global, "package show");
        if (keep || parsed.has("operation-type")) throw UsageError("package show: --keep and --operation-type are for verify");
        return static_cast<int>(cs_show_vman_commands("2", display.c_str(), package.c_str(), envelope.c_str(), verbose));
    }
    if (!keep && (global.software_keys || parsed.has("operation-type"))) {
        throw UsageError("package verify: --software-keys and --operation-type need --keep (the command passes 0)");
    }
    std::uint32_t operation_type = 0;
    if (const auto op = parsed.get("operation-type")) operation_type = parse_uint32(*op, "--operation-type");
    if (global.software_keys) operation_type |= CS_OP_SOFTWARE_KEYS;

    StdoutToStderr quiet(global.json);
    const Preview fields = global.json ? preview(package, envelope, operation_type) : Preview{};
    cs_status status = 0;
    if (keep) {
        status = verify_vman_package_internal(package.c_str(), envelope.c_str(), operation_type, verbose);
        cs_errmsg(status, display.c_str(), nullptr);
    } else {
        status = cs_show_vman_commands("4", display.c_str(), package.c_str(), envelope.c_str(), verbose);
    }
    if (!global.json) return static_cast<int>(status);
    quiet.restore();
    JsonObject out;
    out.add("command", json_string(keep ? "package verify --keep" : "package verify"))
        .add("package", json_string(package))
        .add("envelope_file", json_string(envelope))
        .add("name", json_string(display))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("files_deleted", json_bool(!exists(package) && !exists(envelope)))
        .add("signer", fields.signer)
        .add("digest", fields.digest);
    print_json(out);
    return static_cast<int>(status);
}

} // namespace

Command package_command() {
    return {"package", "show or verify a package with a detached envelope (deletes both files)", kHelp, run};
}

} // namespace cstool
