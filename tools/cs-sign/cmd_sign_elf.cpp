// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "elf_note.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"

namespace cssign {

namespace {

int run_sign_elf(const ParsedArgs &args) {
    const std::string in = args.require("in");
    const std::string out = args.get("out").value_or(in);
    SigningSetup setup = signing_setup(args);
    BuiltEnvelope env = build_envelope(setup.params);

    // In place when the output is the input: the new header is written over the old one and the
    // rest is appended. Otherwise a new file replaces the output.
    const SigningInput opened = open_signing_input(in, out, true);
    const InputFile &input = opened.file;
    Bytes header, tail;
    ElfNotePlacement placement =
        add_signature_note(input, env.bytes, args.get("section-name").value_or(".note.signature"), header, tail);
    SignedObject object;
    object.add_bytes(header);
    object.add_range(input, header.size(), input.size() - header.size());
    const size_t envelope = object.add_around_envelope(tail, placement.envelope_offset - input.size(), env.bytes);
    sign_and_report(args, setup, env, object, envelope, placement.envelope_offset,
                    opened.target(out, input.mode()), false,
                    {{"elf_class", placement.elf_class},
                     {"note_offset", placement.note_offset},
                     {"section_header_offset", placement.section_header_offset},
                     {"section_count", placement.section_count}});
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command sign_elf_command() {
    const std::vector<OptionDef> options = signing_command_options({
        {"in", "ELF", "the ELF program to sign (32- or 64-bit, either byte order)"},
        {"out", "FILE", "where to write the signed program (default: --in, rewritten)"},
        {"section-name", "NAME", "name of the new note section (default .note.signature)"},
        {"json", "", "print the note and envelope positions, skip fields and digest as JSON"},
    });
    return make_command(
        "add a signature note to an ELF program and sign it",
        {"sign-elf",
         "--in ELF --key PEM [options]",
         "Appends a note section (n_type 0xFEEDFACE, name \"TALVO SYSTEMS\" padded to 16 bytes,\n"
         "the envelope as descriptor) and a new section header table to the program, leaving\n"
         "program headers and loaded segments alone, then signs the whole file with the\n"
         "envelope at the note's offset + 28.",
         options},
        run_sign_elf,
        {
            "cs-sign sign-elf --in prog --out prog.signed --key keys/dev/dev-production-1.pem",
        });
}

} // namespace cssign
