#include "commands.hpp"
#include "elf_note.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"

#include <optional>


namespace cssign {

namespace {

int run_sign_elf(const ParsedArgs &args) {
    const std::string in = args.require("in");
    const std::string out = args.get("out").value_or(in);
    SigningSetup setup = signing_setup(args);
    BuiltEnvelope env = build_envelope(setup.params);

    // In place when the output is the input: the new header is written over the old one and the
    // rest is appended. Otherwise a new file replaces the output.
    std::optional<InputFile> opened(InputFile::open(in));
    const bool same = out == in || opened->same_file(out);
    if (same) opened.emplace(InputFile::open(in, true));
    const InputFile &input = *opened;
    Bytes header, tail;
    ElfNotePlacement placement =
        add_signature_note(input, env.bytes, args.get("section-name").value_or(".note.signature"), header, tail);
    const uint64_t tail_start = input.size();
    const auto at = tail.begin() + static_cast<std::ptrdiff_t>(placement.envelope_offset - tail_start);
    SignedObject object;
    object.add_bytes(header);
    object.add_range(input, header.size(), input.size() - header.size());
    object.add_bytes(Bytes(tail.begin(), at));
    const size_t envelope = object.add_bytes(env.bytes);
    object.add_bytes(Bytes(at + static_cast<std::ptrdiff_t>(env.bytes.size()), tail.end()));
    SignTarget target;
    if (same)
        target.in_place = &input;
    else
        target = {nullptr, out, input.mode()};

    SignReport report;
    report.result = sign_and_write(object, envelope, env, setup.keys(), setup.options(false), target);
    report.envelope_offset = placement.envelope_offset;
    report.envelope_size = env.bytes.size();
    report.object_size = object.size();
    report.extra = {{"elf_class", placement.elf_class},
                    {"note_offset", placement.note_offset},
                    {"section_header_offset", placement.section_header_offset},
                    {"section_count", placement.section_count}};
    print_sign_report(args, setup, report);
    return 0;
}

} // namespace

Command sign_elf_command() {
    std::vector<OptionDef> options = {
        {"in", "ELF", "the ELF program to sign (32- or 64-bit, either byte order)"},
        {"out", "FILE", "where to write the signed program (default: --in, rewritten)"},
        {"section-name", "NAME", "name of the new note section (default .note.signature)"},
        {"json", "", "print the note and envelope positions, skip fields and digest as JSON"},
    };
    for (auto &o : signing_key_options()) options.push_back(o);
    for (auto &o : envelope_field_options()) options.push_back(o);
    Command c{"add a signature note to an ELF program and sign it",
            {"sign-elf",
             "--in ELF --key PEM [options]",
             "Appends a note section (n_type 0xFEEDFACE, name \"TALVO SYSTEMS\" padded to 16 bytes,\n"
             "the envelope as descriptor) and a new section header table to the program, leaving\n"
             "program headers and loaded segments alone, then signs the whole file with the\n"
             "envelope at the note's offset + 28.",
             options},
            run_sign_elf};
    c.def.examples = {
        "cs-sign sign-elf --in prog --out prog.signed --key keys/dev/dev-production-1.pem",
    };
    c.def.exit_status = "0 success, 1 failure, 2 usage error.";
    return c;
}

} // namespace cssign
