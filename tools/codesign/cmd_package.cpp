// SPDX-License-Identifier: Apache-2.0
// codesign package show|verify PACKAGE ENVELOPE: the commands for packages of the virtualization
// manager, a package file with its envelope in a file of its own.
//
// On the device these commands consume their inputs: the library's command deletes both files
// once the envelope has parsed. The tool leaves the operator's files alone unless --consume asks
// for that: show runs the library's command on a private copy, and verify verifies one joined
// copy of both files that it reads once (the same bytes give the signer fields, the digest and
// the outcome).
#include "device.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "report.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"
#include "tools/common/hex.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstdio>

namespace cstool {
namespace {

constexpr std::int32_t kMinEnvelopeFile = 256; // a shorter envelope file is an invalid image (8)

struct Inputs {
    std::string package;
    std::string envelope;
    std::string display; // the name in the reports
    bool consume = false;
};

// Which of the operator's files are gone after the command.
JsonValue deleted(const Inputs &in) {
    return JsonObject()
        .add("package", json_bool(path_kind(in.package) == PathKind::missing))
        .add("envelope", json_bool(path_kind(in.envelope) == PathKind::missing))
        .value();
}

int show(Context &context, const Inputs &in) {
    const GlobalOptions &global = context.global;
    if (context.args.has("operation-type")) throw UsageError("package show: --operation-type is for verify");
    refuse_software_keys(global, "package show");
    JsonObject &json = context.json;
    // The envelope is checked first: one that does not parse is reported here, nothing deleted.
    const std::vector<std::uint8_t> envelope_bytes = read_regular_file(in.envelope, kMaxEnvelopeFile, "an envelope file");
    {
        InputFile package(in.package);
        package.check_size(kMaxJoinedPackage, "a package");
    }
    ParsedEnvelope envelope;
    const cs_status parse = cs_parse_signature_envelope(
        envelope_bytes.data(), static_cast<std::int32_t>(envelope_bytes.size()), envelope.get());
    LibraryOutput library(output_mode(global.json));
    cs_status result = parse;
    if (!envelope_parsed(parse)) {
        report_unparsed(in.envelope, parse); // the library's command reports it only on its debug output
    } else if (in.consume) {
        result = cs_show_vman_commands("2", in.display.c_str(), in.package.c_str(), in.envelope.c_str(),
                                       verbose_flag(global));
    } else {
        // The command reads only the envelope, then deletes both: it gets a copy of the envelope
        // bytes parsed above and an empty stand-in for the package.
        PrivateDir copies;
        const std::string package = copies.path() + "/package";
        const std::string envelope_copy = copies.path() + "/envelope";
        write_file(package, {}, 0600);
        write_file(envelope_copy, envelope_bytes, 0600);
        result = cs_show_vman_commands("2", in.display.c_str(), package.c_str(), envelope_copy.c_str(),
                                       verbose_flag(global));
    }
    const std::string text = library.finish();
    json.add("status", json_number(result))
        .add("status_text", json_string(code_sign_decode_error_string(result)))
        .add("signer", envelope_parsed(parse) ? envelope_json(envelope.record()).value() : json_null())
        .add("files_deleted", deleted(in))
        .add("text", json_string(text));
    return static_cast<int>(result);
}

int verify(Context &context, const Inputs &in) {
    const GlobalOptions &global = context.global;
    std::uint32_t operation_type = 0;
    if (const auto op = context.args.get("operation-type")) operation_type = parse_uint32(*op, "--operation-type");
    if (global.software_keys) operation_type |= CS_OP_SOFTWARE_KEYS;
    JsonObject &json = context.json;

    // One buffer: the package, then its envelope.
    InputFile envelope_file(in.envelope);
    envelope_file.check_size(kMaxEnvelopeFile, "an envelope file");
    InputFile package_file(in.package);
    package_file.check_size(kMaxJoinedPackage - envelope_file.size(), "a package with its envelope");
    std::vector<std::uint8_t> joined = package_file.read_all(kMaxJoinedPackage - envelope_file.size(), "a package");
    const auto package_size = static_cast<std::int32_t>(joined.size());
    const std::vector<std::uint8_t> envelope_bytes = envelope_file.read_all(kMaxEnvelopeFile, "an envelope file");
    joined.insert(joined.end(), envelope_bytes.begin(), envelope_bytes.end());
    const auto envelope_size = static_cast<std::int32_t>(envelope_bytes.size());

    ParsedEnvelope envelope;
    const cs_status parse = cs_parse_signature_envelope(envelope_bytes.data(), envelope_size, envelope.get());
    LibraryOutput library(output_mode(global.json));
    cs_status status = parse;
    std::optional<Digest> digest;
    if (!envelope_parsed(parse)) {
        report_unparsed(in.envelope, parse);
    } else {
        if (global.verbose) std::printf("\nStarting image verification\n");
        if (envelope_size < kMinEnvelopeFile) {
            status = CS_STATUS_UNUSABLE_IMAGE_FILE;
        } else if (joined.size() >= 2147483647u) {
            status = CS_STATUS_FILE_NOT_VERIFIABLE;
        } else {
            Digest computed{};
            status = cs_verify_digital_signature_buffer_returning_hash(
                joined.data(), static_cast<std::int32_t>(joined.size()), package_size, envelope_size,
                verbose_flag(global), operation_type, computed.data(), static_cast<std::int32_t>(computed.size()));
            if (std::any_of(computed.begin(), computed.end(), [](std::uint8_t b) { return b != 0; })) digest = computed;
        }
        if (status == 0 && (operation_type & CS_OP_BOOT_RECORD) != 0) {
            static_cast<void>(cs_save_bootup_verification_from_envptr(in.package.c_str(), envelope_bytes.data(),
                                                                      envelope_size));
        }
        report_verification(status, in.display);
        if (in.consume) {
            // As on the device: both inputs are consumed once the envelope has parsed.
            remove_regular_file(in.package);
            remove_regular_file(in.envelope);
        }
    }
    const std::string text = library.finish();
    json.add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("parse_status", json_number(parse))
        .add("parse_status_text", json_string(code_sign_decode_error_string(parse)))
        .add("operation_type", json_number(operation_type))
        .add("envelope", JsonObject().add("offset", json_number(package_size)).add("size", json_number(envelope_size)))
        .add("signer", envelope_parsed(parse) ? envelope_json(envelope.record()).value() : json_null())
        .add("digest", digest ? json_string(to_hex(*digest)) : json_null())
        .add("files_deleted", deleted(in))
        .add("text", json_string(text));
    if (status != 0) report_missing_storages(status, (operation_type & CS_OP_SOFTWARE_KEYS) != 0, json);
    return static_cast<int>(status);
}

int run(Context &context) {
    const ParsedArgs &args = context.args;
    const auto &operands = args.positionals();
    if (operands.empty()) throw UsageError("package: say show or verify");
    const std::string &action = operands[0];
    if (action != "show" && action != "verify") throw UsageError("package: unknown action '" + action + "' (show, verify)");
    if (operands.size() != 3) throw UsageError("package " + action + ": give PACKAGE and ENVELOPE");
    Inputs in{operands[1], operands[2], args.get("name").value_or(operands[1]), args.has("consume")};
    if (in.consume && args.has("keep")) throw UsageError("package: --keep and --consume contradict each other");
    if (in.display.empty()) throw UsageError("package: --name needs a name");
    context.json.add("action", json_string(action))
        .add("package", json_string(in.package))
        .add("envelope_file", json_string(in.envelope))
        .add("name", json_string(in.display))
        .add("consume", json_bool(in.consume));
    return action == "show" ? show(context, in) : verify(context, in);
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command package_command() {
    return {{"package",
             "show PACKAGE ENVELOPE [--name NAME] [--consume]\n"
             "verify PACKAGE ENVELOPE [--name NAME] [--consume] [--operation-type N]",
             "A package of the virtualization manager and its detached signature envelope (a file of at least "
             "256 bytes, at most 64 KiB). 'show' prints the signer; 'verify' joins package and envelope into one "
             "buffer, the envelope last, and verifies it, reporting the outcome in one line.\n\n"
             "The files are left as they are. On the device these commands consume their inputs: with "
             "--consume, both files are deleted once the envelope has parsed, whatever the outcome (an envelope "
             "that does not parse deletes nothing). --software-keys (verify): the primary keys are the images "
             "built into the library.",
             {
                 {"name", "NAME", "the name shown in the reports (default: PACKAGE)"},
                 {"consume", "", "delete both files once the envelope has parsed, as the device does"},
                 {"keep", "", "leave both files (the default; kept for scripts)"},
                 {"operation-type", "N", "verify: the operation type (default 0; 64 records the boot-up verification)"},
             },
             "ACTION PACKAGE ENVELOPE",
             "show or verify, the package file and its envelope file",
             {"codesign package show vm.pkg vm.sig --name harddisk:vm.pkg", "codesign package verify vm.pkg vm.sig",
              "codesign --json package verify vm.pkg vm.sig --consume"},
             "show: 0 when the signer printed, else the status; verify: the verification status (0 success, "
             "1..88; the envelope's parse status when it does not parse); 15 when a file cannot be opened, 8 "
             "when it is not a regular file or too large (nothing is deleted then); 100 for a usage error."},
            "show or verify a package with a detached envelope",
            run};
}

} // namespace cstool
