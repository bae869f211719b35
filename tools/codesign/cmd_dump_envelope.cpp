// codesign dump-envelope FILE: the parsed signature envelope of a file, field by field.
#include "commands.hpp"
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "output.hpp"
#include "common/status_codes.hpp"

#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/locate.h>
#include <codesign/status.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign dump-envelope FILE [--offset N [--size N]] [--json]\n"
    "\n"
    "Parses the signature envelope of FILE and prints every field, then its signer block.\n"
    "The envelope is found in the signature note of an ELF program, in the image header's\n"
    "TLV 12 of any other file, or given by --offset (and --size, default: to the end of the\n"
    "file): '--offset 0' reads a file that is an envelope and nothing else.\n"
    "\n"
    "  --json   print one JSON object with the envelope's place and its fields instead\n"
    "\n"
    "Exit status: the parse status (0; 54 when fields are missing, still shown), the status of\n"
    "locating the envelope, 100 for a usage error, 101 when FILE cannot be read.\n";

bool is_elf(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[4] = {};
    const bool elf = ::read(fd, magic, sizeof magic) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
    ::close(fd);
    return elf;
}

cs_status locate(const std::string &path, const CommandArgs &parsed, ParsedEnvelope &envelope,
                 EnvelopePosition &position) {
    if (parsed.has("offset")) {
        const MappedFile file(path);
        const auto bytes = file.bytes();
        position.offset = parse_int32(*parsed.get("offset"), "--offset");
        if (static_cast<std::size_t>(position.offset) > bytes.size()) {
            throw UsageError("--offset lies beyond the end of " + path);
        }
        const std::size_t rest = bytes.size() - static_cast<std::size_t>(position.offset);
        position.size = parsed.has("size") ? parse_int32(*parsed.get("size"), "--size")
                                           : static_cast<std::int32_t>(std::min<std::size_t>(rest, INT32_MAX));
        if (static_cast<std::size_t>(position.size) > rest) {
            throw UsageError("--size runs past the end of " + path);
        }
        return cs_parse_signature_envelope(bytes.data() + position.offset, position.size, envelope.get());
    }
    if (is_elf(path)) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const cs_status status = code_sign_get_elf_envelope(fd, envelope.get(), &position.offset, &position.size, 0);
        ::close(fd);
        return status;
    }
    static_cast<void>(read_file(path)); // a clear error for a file that cannot be read
    return code_sign_get_image_envelope(path.c_str(), envelope.get(), &position.offset, &position.size, 0);
}

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    refuse_software_keys(global, "dump-envelope");
    const CommandArgs parsed = parse_command_args(args, {{"offset", true}, {"size", true}});
    if (parsed.operands().size() != 1) throw UsageError("dump-envelope: give one file");
    if (parsed.has("size") && !parsed.has("offset")) throw UsageError("dump-envelope: --size needs --offset");
    const std::string &path = parsed.operands()[0];

    StdoutToStderr quiet(global.json);
    ParsedEnvelope envelope;
    EnvelopePosition position;
    const cs_status status = locate(path, parsed, envelope, position);
    const bool parsed_ok = status == 0 || status == cs::status::kEnvMissingFields;
    if (!global.json) {
        if (!parsed_ok) {
            std::printf("%%Error processing %s: %s\n", path.c_str(), code_sign_decode_error_string(status));
            return static_cast<int>(status);
        }
        std::printf("Envelope of %s at offset %d, %d bytes: %s\n", path.c_str(), position.offset, position.size,
                    code_sign_decode_error_string(status));
        cs_dump_envelope_content(envelope.get());
        std::fflush(stdout);
        const int shown = code_sign_show_signer_info(envelope.get());
        std::fflush(stdout);
        if (shown != 0) {
            std::printf("%%Error processing signature envelope information of %s: %s\n", path.c_str(),
                        code_sign_decode_error_string(static_cast<cs_status>(shown)));
        }
        return static_cast<int>(status);
    }
    quiet.restore();
    JsonObject out;
    out.add("command", json_string("dump-envelope"))
        .add("path", json_string(path))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("envelope", parsed_ok ? JsonObject()
                                         .add("offset", json_number(position.offset))
                                         .add("size", json_number(position.size))
                                         .value()
                                   : json_null())
        .add("signer", parsed_ok ? envelope_json(envelope.record()).value() : json_null());
    print_json(out);
    return static_cast<int>(status);
}

} // namespace

Command dump_envelope_command() {
    return {"dump-envelope", "print the parsed envelope of a file (ELF note, image header or offset)", kHelp, run};
}

} // namespace cstool
