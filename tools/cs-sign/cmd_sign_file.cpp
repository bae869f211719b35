#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"

#include <optional>

namespace cssign {

namespace {

int run_sign_file(const ParsedArgs &args) {
    const std::string in_path = args.require("in");
    const std::string out_path = args.get("out").value_or(in_path);
    SigningSetup setup = signing_setup(args);
    BuiltEnvelope env = build_envelope(setup.params);
    const bool insert = args.has("insert");

    // Signed in place when the output is the input and the envelope goes over or after its
    // bytes: then only the envelope is written. Otherwise a new file replaces the output.
    std::optional<InputFile> opened(InputFile::open(in_path));
    const bool same = out_path == in_path || opened->same_file(out_path);
    if (same && !insert) opened.emplace(InputFile::open(in_path, true));
    const InputFile &in = *opened;
    const uint64_t size = in.size();
    const uint64_t offset = args.get_uint_or("offset", size, 0, 0x7FFFFFFF);
    if (offset > size)
        throw Failure("--offset " + std::to_string(offset) + " lies beyond the end of '" + in_path + "' (" +
                      std::to_string(size) + " bytes)");

    SignedObject object;
    object.add_range(in, 0, offset);
    const size_t envelope = object.add_bytes(env.bytes);
    const uint64_t resume = insert ? offset : offset + env.bytes.size();
    if (resume < size) object.add_range(in, resume, size - resume);

    SignTarget target;
    if (same && !insert)
        target.in_place = &in;
    else
        target = {nullptr, out_path, same ? in.mode() : output_mode(out_path, 0644)};
    SignReport report;
    report.result = sign_and_write(object, envelope, env, setup.keys(), setup.options(false), target);
    report.envelope_offset = offset;
    report.envelope_size = env.bytes.size();
    report.object_size = object.size();
    print_sign_report(args, setup, report);
    return 0;
}

} // namespace

Command sign_file_command() {
    std::vector<OptionDef> options = {
        {"in", "FILE", "the file to sign"},
        {"out", "FILE", "where to write the signed file (default: --in, rewritten)"},
        {"offset", "N", "place the envelope at offset N, over the bytes there (default: appended at the end)"},
        {"insert", "", "insert the envelope at --offset instead of writing over the bytes there"},
        {"json", "", "print the envelope position, skip fields and digest as JSON"},
    };
    for (auto &o : signing_key_options()) options.push_back(o);
    for (auto &o : envelope_field_options()) options.push_back(o);
    Command c{"embed a signature envelope in a file and sign it",
            {"sign-file",
             "--in FILE --key PEM [options]",
             "Builds an envelope, places it in the file, and signs the file: SHA-512 over the whole\n"
             "file except the signature field(s), each skipped as the effective signature length + 3\n"
             "bytes (the length of whichever of tags 11 and 13 comes later), exactly as the verifier\n"
             "hashes it. Prints the envelope offset and size (the verifier's arguments) and the digest.",
             options},
            run_sign_file};
    c.def.examples = {
        "cs-sign sign-file --in image.bin --key keys/dev/dev-production-1.pem --signer \"CN=Acme;OU=Images;O=Acme\"",
        "cs-sign sign-file --in image.bin --out image.signed --offset 64 --insert --key keys/dev/dev-production-1.pem --json",
    };
    c.def.exit_status = "0 success, 1 failure, 2 usage error.";
    return c;
}

} // namespace cssign
