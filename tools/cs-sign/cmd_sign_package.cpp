// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "package.hpp"

namespace cssign {

namespace {

// Splits at the first colon, so later colons stay in the value: 1:APP gives type 1 and the text
// APP, which parse_bytes_arg turns into bytes. A missing colon is a usage error.
PackageTlv parse_header_tlv(const std::string &text) {
    auto colon = text.find(':');
    if (colon == std::string::npos) throw UsageError("--header-tlv: expected TYPE:BYTES, got '" + text + "'");
    PackageTlv tlv;
    tlv.type = static_cast<uint32_t>(parse_uint(text.substr(0, colon), "--header-tlv type", 0, 0xFFFFFFFFu));
    tlv.value = parse_bytes_arg(text.substr(colon + 1));
    return tlv;
}

int run_sign_package(const ParsedArgs &args) {
    const std::string out = args.require("out");
    SigningSetup setup = signing_setup(args);
    BuiltEnvelope env = build_envelope(setup.params);

    PackageParams params;
    for (const auto &t : args.all("header-tlv")) params.tlvs.push_back(parse_header_tlv(t));
    // SIZE_MAX stands for "not given", which places the envelope after all the other header TLVs.
    params.envelope_index = static_cast<size_t>(args.get_uint_or("envelope-index", SIZE_MAX, 0, SIZE_MAX));
    // The field is set only when the option is given, so that build_package can tell an explicit
    // length from one it has to work out.
    if (auto hl = args.get_uint("header-length", 0, 0xFFFFFFFFu)) params.header_length = static_cast<uint32_t>(*hl);
    if (auto p = args.get("prefix")) params.prefix = parse_bytes_arg(*p);
    // Declared outside the if so that the file stays open until sign_and_report has streamed the
    // payload from it.
    std::optional<InputFile> payload;
    if (auto p = args.get("payload")) payload.emplace(InputFile::open(*p));

    // The header in three pieces (before the envelope, the envelope, after it), then the
    // payload streamed from its file.
    BuiltPackage package = build_package(params, env.bytes);
    SignedObject object;
    const size_t envelope = object.add_around_envelope(package.bytes, package.envelope_offset, env.bytes);
    // Without --payload the package ends with its header.
    if (payload) object.add_range(*payload, 0, payload->size());

    // No input file is rewritten here, so the target starts with a null pointer and the output is
    // a new file. The true argument sets this call apart from sign-file and sign-elf, which pass
    // false and have no leading bytes hashed as zeros.
    sign_and_report(args, setup, env, object, envelope, package.envelope_offset,
                    {nullptr, out, output_mode(out, 0644)}, true, {{"header_length", package.header_length}});
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command sign_package_command() {
    const std::vector<OptionDef> options = signing_command_options({
        {"out", "FILE", "the package to write"},
        {"payload", "FILE", "the package contents placed after the header (default: none)"},
        {"header-tlv", "TYPE:BYTES", "a header TLV besides the envelope, in order", true},
        {"envelope-index", "N", "position of the envelope TLV (type 12) among the header TLVs (default: last)"},
        {"header-length", "N", "header length written at offset 64 (default: the end of the last TLV; a larger "
                               "value zero-fills the header)"},
        {"prefix", "BYTES", "bytes at offset 0, at most 56: the part of the header the signature does not cover"},
        {"json", "", "print the envelope position, skip fields and digest as JSON"},
    });
    return make_command(
        "build a signed package (header TLV 12)",
        {"sign-package",
         "--out FILE --key PEM [options]",
         "Builds a package: the header length at offset 64 (32-bit big-endian), header TLVs from\n"
         "offset 144 (4-byte type, 4-byte length, value, filler to a multiple of 4) with the\n"
         "envelope as TLV type 12, then the payload. Signs it as the package verification hashes\n"
         "it: the first 56 bytes as zeros and the signature field(s) skipped.",
         options},
        run_sign_package,
        {
            "cs-sign sign-package --out app.pkg --payload app.tar --header-tlv 1:APP --key keys/dev/dev-production-1.pem",
        });
}

} // namespace cssign
