// codesign verify-file PATH: verification of a file by its Linux path, its envelope found in the
// ELF signature note or given by --offset and --size.
#include "commands.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "common/status_codes.hpp"

#include <codesign/diag.h>
#include <codesign/locate.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign verify-file PATH [--offset N --size N] [--kvo-md5] [--operation-type N] [--json]\n"
    "\n"
    "Verifies the file at PATH (a Linux path). Without --offset and --size, PATH is an ELF\n"
    "program and its envelope is the descriptor of the signature note (n_type 0xFEEDFACE);\n"
    "with them, the envelope is the SIZE bytes at OFFSET, anywhere in the file. The whole file\n"
    "but the signature fields is hashed with SHA-512 and checked against key storage.\n"
    "\n"
    "  --offset N, --size N   the envelope's place in the file (decimal or 0x hexadecimal)\n"
    "  --kvo-md5              also compute the KVO MD5 of the file (shown with --verbose)\n"
    "  --operation-type N     the operation type handed to verification (default 0; 64 records\n"
    "                         the boot-up verification in tmp/csinfo, 32 is a boot scenario)\n"
    "  --software-keys        adds 512: the primary keys are the images built into the library\n"
    "  --json                 print one JSON object: status, its text, the envelope's place, its\n"
    "                         signer fields and the computed digest; report text to standard error\n"
    "\n"
    "Exit status: the verification status (0 success, 1..88; 4 or 9 when no signature note is\n"
    "found), 100 for a usage error.\n";

// The envelope located in the ELF program, or its status.
cs_status locate_in_elf(const std::string &path, ParsedEnvelope &envelope, EnvelopePosition &position,
                        unsigned verbose) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cs::status::kFileOpenFailure;
    const cs_status status = code_sign_get_elf_envelope(fd, envelope.get(), &position.offset, &position.size,
                                                        static_cast<int>(verbose));
    ::close(fd);
    return status;
}

// The envelope at a given place, parsed (not validated) for its signer fields.
bool parse_at(std::span<const std::uint8_t> file, EnvelopePosition position, ParsedEnvelope &envelope) {
    const auto offset = static_cast<std::size_t>(position.offset);
    const auto size = static_cast<std::size_t>(position.size);
    if (offset > file.size() || size > file.size() - offset) return false;
    const cs_status status =
        cs_parse_signature_envelope(file.data() + offset, position.size, envelope.get());
    return status == 0 || status == cs::status::kEnvMissingFields;
}

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    const CommandArgs parsed = parse_command_args(
        args, {{"offset", true}, {"size", true}, {"kvo-md5", false}, {"operation-type", true}});
    if (parsed.operands().size() != 1) throw UsageError("verify-file: give one file path");
    const std::string &path = parsed.operands()[0];
    if (parsed.has("offset") != parsed.has("size")) throw UsageError("verify-file: --offset and --size go together");
    std::uint32_t operation_type = 0;
    if (const auto op = parsed.get("operation-type")) operation_type = parse_uint32(*op, "--operation-type");
    if (global.software_keys) operation_type |= CS_OP_SOFTWARE_KEYS;
    const unsigned verbose = verbose_flag(global);
    const unsigned kvo_md5 = parsed.has("kvo-md5") ? 1u : 0u;

    StdoutToStderr quiet(global.json);
    ParsedEnvelope envelope;
    EnvelopePosition position;
    bool have_signer = false;
    cs_status status = 0;
    if (parsed.has("offset")) {
        position.offset = parse_int32(*parsed.get("offset"), "--offset");
        position.size = parse_int32(*parsed.get("size"), "--size");
    } else {
        status = locate_in_elf(path, envelope, position, verbose);
        have_signer = status == 0;
    }
    bool located = status == 0;
    if (located) {
        status = cs_verify_digital_signature_file(path.c_str(), position.offset, position.size, verbose, kvo_md5,
                                                  operation_type);
    }
    cs_errmsg(status, path.c_str(), nullptr);
    if (!global.json) return static_cast<int>(status);

    JsonValue signer_json = json_null(), digest_json = json_null();
    if (located) {
        try {
            const MappedFile file(path);
            if (!have_signer) have_signer = parse_at(file.bytes(), position, envelope);
            if (const auto digest = library_digest(file.bytes(), position, operation_type)) {
                digest_json = json_string(hex(*digest));
            }
        } catch (const ToolError &) {
            // No file to read the fields from.
        }
    }
    if (have_signer) signer_json = envelope_json(envelope.record()).value();
    JsonObject out;
    out.add("command", json_string("verify-file"))
        .add("path", json_string(path))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("operation_type", json_number(operation_type))
        .add("envelope", located ? JsonObject()
                                       .add("offset", json_number(position.offset))
                                       .add("size", json_number(position.size))
                                       .value()
                                 : json_null())
        .add("signer", signer_json)
        .add("digest", digest_json);
    quiet.restore();
    print_json(out);
    return static_cast<int>(status);
}

} // namespace

Command verify_file_command() {
    return {"verify-file", "verify a file by path: an ELF program, or an envelope at --offset/--size", kHelp, run};
}

} // namespace cstool
