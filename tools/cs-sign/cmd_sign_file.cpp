// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "envelope_tail.hpp"
#include "files.hpp"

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
    const SigningInput input = open_signing_input(in_path, out_path, !insert);
    const InputFile &in = input.file;
    const uint64_t size = in.size();
    const uint64_t offset = args.get_uint_or("offset", size, 0, 0x7FFFFFFF);
    if (offset > size)
        throw Failure("--offset " + std::to_string(offset) + " lies beyond the end of '" + in_path + "' (" +
                      std::to_string(size) + " bytes)");
    // A file that already ends in an envelope is signed again only when asked to add another;
    // a new envelope written over the old one (at its offset) replaces it.
    if (const auto signed_at = trailing_envelope(in); signed_at && !args.has("allow-signed")) {
        if (insert || offset != *signed_at) {
            const std::string at = std::to_string(*signed_at);
            throw Failure("'" + in_path + "' already ends in a signature envelope (at offset " + at + ", " +
                              std::to_string(size - *signed_at) + " bytes); give --allow-signed to add another, or " +
                              "--offset " + at + " to sign it anew in its place",
                          "signed");
        }
    }

    SignedObject object;
    object.add_range(in, 0, offset);
    const size_t envelope = object.add_bytes(env.bytes);
    const uint64_t resume = insert ? offset : offset + env.bytes.size();
    if (resume < size) object.add_range(in, resume, size - resume);

    sign_and_report(args, setup, env, object, envelope, offset,
                    input.target(out_path, input.same ? in.mode() : output_mode(out_path, 0644)), false);
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command sign_file_command() {
    const std::vector<OptionDef> options = signing_command_options({
        {"in", "FILE", "the file to sign"},
        {"out", "FILE", "where to write the signed file (default: --in, rewritten)"},
        {"offset", "N", "place the envelope at offset N, over the bytes there (default: appended at the end)"},
        {"insert", "", "insert the envelope at --offset instead of writing over the bytes there"},
        {"allow-signed", "",
         "sign a file that already ends in a signature envelope, adding another (without it such a file "
         "is refused, unless --offset puts the new envelope where the old one starts)"},
        {"json", "", "print the envelope position, skip fields and digest as JSON"},
    });
    return make_command(
        "embed a signature envelope in a file and sign it",
        {"sign-file",
         "--in FILE --key PEM [options]",
         "Builds an envelope, places it in the file, and signs the file: SHA-512 over the whole\n"
         "file except the signature field(s), each skipped as the effective signature length + 3\n"
         "bytes (the length of whichever of tags 11 and 13 comes later), exactly as the verifier\n"
         "hashes it. Prints the envelope offset and size (the verifier's arguments) and the digest.\n"
         "A file that already ends in a signature envelope is refused (another would follow it)\n"
         "unless --allow-signed is given or --offset names where that envelope starts.",
         options},
        run_sign_file,
        {
            "cs-sign sign-file --in image.bin --out image.signed --offset 64 --insert --key keys/dev/dev-production-1.pem --json",
            "cs-sign sign-file --in image.bin --key keys/dev/dev-production-1.pem --signer \"CN=Acme;OU=Images;O=Acme\"",
        });
}

} // namespace cssign
