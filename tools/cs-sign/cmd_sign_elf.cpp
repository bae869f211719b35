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

    const InputFile input = InputFile::open(in);
    Bytes elf = read_file(in, input.size());
    ElfNotePlacement placement = add_signature_note(elf, env.bytes, args.get("section-name").value_or(".note.signature"));
    const auto at = elf.begin() + static_cast<std::ptrdiff_t>(placement.envelope_offset);
    SignedObject object;
    object.add_bytes(Bytes(elf.begin(), at));
    const size_t envelope = object.add_bytes(env.bytes);
    object.add_bytes(Bytes(at + static_cast<std::ptrdiff_t>(env.bytes.size()), elf.end()));
    elf = Bytes();

    SignReport report;
    report.result = sign_and_write(object, envelope, env, setup.keys(), setup.options(false),
                                   {nullptr, out, input.mode()});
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
    return {"add a signature note to an ELF program and sign it",
            {"sign-elf",
             "--in ELF --key PEM [options]",
             "Appends a note section (n_type 0xFEEDFACE, name \"TALVO SYSTEMS\" padded to 16 bytes,\n"
             "the envelope as descriptor) and a new section header table to the program, leaving\n"
             "program headers and loaded segments alone, then signs the whole file with the\n"
             "envelope at the note's offset + 28.",
             options},
            run_sign_elf};
}

} // namespace cssign
