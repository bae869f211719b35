#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"

namespace cssign {

namespace {

int run_sign_file(const ParsedArgs &args) {
    const std::string in = args.require("in");
    const std::string out = args.get("out").value_or(in);
    SigningSetup setup = signing_setup(args);
    BuiltEnvelope env = build_envelope(setup.params);

    Bytes object = read_file(in);
    uint64_t offset = args.get_uint_or("offset", object.size(), 0, 0x7FFFFFFF);
    if (offset > object.size())
        throw Failure("--offset " + std::to_string(offset) + " lies beyond the end of '" + in + "' (" +
                      std::to_string(object.size()) + " bytes)");
    const auto at = object.begin() + static_cast<std::ptrdiff_t>(offset);
    if (args.has("insert")) {
        object.insert(at, env.bytes.begin(), env.bytes.end());
    } else {
        if (object.size() - offset < env.bytes.size()) object.resize(offset + env.bytes.size());
        std::copy(env.bytes.begin(), env.bytes.end(), object.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    SignReport report;
    report.result = sign_object(object, offset, env, setup.keys(), false);
    write_file(out, object);
    report.envelope_offset = offset;
    report.envelope_size = env.bytes.size();
    report.object_size = object.size();
    print_sign_report(args, report);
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
    return {"embed a signature envelope in a file and sign it",
            {"sign-file",
             "--in FILE --key PEM [options]",
             "Builds an envelope, places it in the file, and signs the file: SHA-512 over the whole\n"
             "file except the signature field(s), each skipped as the effective signature length + 3\n"
             "bytes (the length of whichever of tags 11 and 13 comes later), exactly as the verifier\n"
             "hashes it. Prints the envelope offset and size (the verifier's arguments) and the digest.",
             options},
            run_sign_file};
}

} // namespace cssign
