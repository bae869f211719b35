// SPDX-License-Identifier: Apache-2.0
// codesign dump-envelope FILE: the parsed signature envelope of a file, field by field.
#include "envelope_json.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "report.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"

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

// Finds the signature envelope of one file, prints its fields and signer block, and reports the
// same result as JSON. The run function checks the arguments and hands over to locate, which fills
// the envelope and its position by one of three ways: a given offset, the ELF note, or the image
// header. The status from locate decides whether the fields are shown, and it is also the exit
// code. The library's text is collected along the way and closed before the JSON fields are added.
bool is_elf(const InputFile &file) {
    char magic[4] = {};
    // A file shorter than four bytes fails the length test and is treated as no ELF file. The
    // literal is in two parts because the E would otherwise be read as another digit of the hex
    // escape.
    return ::pread(file.fd(), magic, sizeof magic, 0) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// Bad options are thrown as UsageError, whereas a failed parse or search comes back as the status.
// The position is meaningful only when the envelope was parsed.
cs_status locate(const std::string &path, const ParsedArgs &parsed, ParsedEnvelope &envelope,
                 EnvelopePosition &position) {
    if (parsed.has("offset")) {
        position.offset = parse_int32(*parsed.get("offset"), "--offset");
        const bool has_size = parsed.has("size");
        const std::int32_t size = has_size ? parse_envelope_size(*parsed.get("size")) : 0;
        const InputFile file(path);
        // A negative offset would become a huge unsigned number, so the one comparison below turns
        // it away as well. An offset equal to the file size passes and leaves a rest of 0.
        const auto offset = static_cast<std::uint64_t>(position.offset);
        if (offset > file.size()) throw UsageError("--offset lies beyond the end of " + path);
        const std::uint64_t rest = file.size() - offset;
        // Without --size the rest of the file is taken, up to the limit. In a file of 100000
        // bytes, --offset 30000 leaves 70000, which is cut to the 64 KiB of the help text.
        position.size = has_size ? size : static_cast<std::int32_t>(std::min<std::uint64_t>(rest, kMaxEnvelopeFile));
        // Can only fail for a given --size: 200 bytes at offset 99900 of 100000 leave a rest of
        // 100 and are refused.
        if (static_cast<std::uint64_t>(position.size) > rest) throw UsageError("--size runs past the end of " + path);
        const std::vector<std::uint8_t> bytes = file.read_at(offset, static_cast<std::size_t>(position.size));
        return cs_parse_signature_envelope(bytes.data(), position.size, envelope.get());
    }
    const InputFile file(path); // a regular file, or a clear error now
    if (is_elf(file)) {
        return code_sign_get_elf_envelope(file.fd(), envelope.get(), &position.offset, &position.size, 0);
    }
    return code_sign_get_image_envelope(path.c_str(), envelope.get(), &position.offset, &position.size, 0);
}

int run(Context &context) {
    const GlobalOptions &global = context.global;
    const ParsedArgs &parsed = context.args;
    refuse_software_keys(global, "dump-envelope");
    if (parsed.positionals().size() != 1) throw UsageError("dump-envelope: give one file");
    // The size is read only together with an offset, so alone it would be ignored without a word.
    if (parsed.has("size") && !parsed.has("offset")) throw UsageError("dump-envelope: --size needs --offset");
    const std::string &path = parsed.positionals()[0];

    // Set up before anything is printed, so that finish can return the text for the JSON object.
    LibraryOutput library(output_mode(global.json));
    ParsedEnvelope envelope;
    EnvelopePosition position;
    const cs_status status = locate(path, parsed, envelope, position);
    // A status other than 0 can still count as parsed: with 54 some fields are missing, but the
    // rest are shown.
    const bool parsed_ok = envelope_parsed(status);
    if (!parsed_ok) {
        report_unparsed(path, status);
    } else {
        std::printf("Envelope of %s at offset %d, %d bytes: %s\n", path.c_str(), position.offset, position.size,
                    code_sign_decode_error_string(status));
        cs_dump_envelope_content(envelope.get());
        // Flushing after each step keeps the text in order, whatever way the next step writes its
        // own.
        std::fflush(stdout);
        const int shown = code_sign_show_signer_info(envelope.get());
        std::fflush(stdout);
        // A signer block that cannot be shown adds a line to the text but does not change the exit
        // code.
        if (shown != 0) {
            std::printf("%%Error processing signature envelope information of %s: %s\n", path.c_str(),
                        code_sign_decode_error_string(static_cast<cs_status>(shown)));
        }
    }
    // Must follow the last output above, because this text becomes the "text" field.
    const std::string text = library.finish();
    context.json.add("path", json_string(path))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("envelope", parsed_ok ? JsonObject()
                                         .add("offset", json_number(position.offset))
                                         .add("size", json_number(position.size))
                                         .value()
                                   : json_null())
        .add("signer", parsed_ok ? envelope_json(envelope.record()).value() : json_null())
        .add("text", json_string(text));
    return static_cast<int>(status);
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command dump_envelope_command() {
    // The option names must match those that run and locate look up, without the dashes. The
    // nested brackets show the rule that run enforces: --size only with --offset.
    return {{"dump-envelope",
             "FILE [--offset N [--size N]]",
             "Parses the signature envelope of FILE and prints every field, then its signer block. The envelope "
             "is found in the signature note of an ELF program, in the image header's TLV 12 of any other file, "
             "or given by --offset (and --size, default: to the end of the file): '--offset 0' reads a file "
             "that is an envelope and nothing else. With --json: one JSON object with the envelope's place and "
             "its fields.",
             {
                 {"offset", "N", "the envelope's offset in the file"},
                 {"size", "N", "the envelope's size, at most 64 KiB (default: to the end of the file, at most 64 KiB)"},
             },
             "FILE",
             "a regular file",
             {"codesign dump-envelope bootflash/images/demo.pkg", "codesign dump-envelope vm.sig --offset 0",
              "codesign --json dump-envelope hello"},
             "the parse status (0; 54 when fields are missing, still shown), the status of locating the "
             "envelope; 15 when FILE cannot be opened, 8 when it is not a regular file; 100 for a usage error."},
            "print the parsed envelope of a file (ELF note, image header or offset)",
            run};
}

} // namespace cstool
