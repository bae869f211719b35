// SPDX-License-Identifier: Apache-2.0
#include "envelope_options.hpp"

#include "errors.hpp"
#include "key_source.hpp"
#include "report.hpp"

#include <algorithm>
#include <iostream>

namespace cssign {

namespace {

// These three go through parse_bytes_arg just as typed values do, so they must stay in a form it
// accepts. The option help quotes them as well.
constexpr const char *kDefaultSigner = "CN=CodeSign Development Signing;OU=Development;O=Talvo Systems";
constexpr const char *kDefaultCaSerial = "01";
constexpr const char *kDefaultCaName = "CodeSign Development CA";

// Keeps empty parts and returns at least one part: "3,,7" gives "3", "" and "7", and an empty text
// gives a single empty part. Callers can therefore check the number of parts or let the number
// parser see an empty one.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t pos = text.find(sep, start);
        // For the last part pos is npos, so the count is far larger than what is left and substr
        // cuts it at the end of the text.
        parts.push_back(text.substr(start, pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

} // namespace

std::string default_signer(const RsaKey *key) {
    if (key == nullptr || key->development()) return kDefaultSigner;
    return "CN=" + key->stem() + ";OU=Key " + key->fingerprint().substr(0, 16) + ";O=Unknown";
}

// The three names stand for 1 to 3, so "rollover" and "3" give the same code. Any other text has
// to parse as a number that fits the one-byte field.
uint8_t parse_key_type(const std::string &text) {
    if (text == "production") return 1;
    if (text == "special") return 2;
    if (text == "rollover") return 3;
    return static_cast<uint8_t>(parse_uint(text, "key type", 0, 255));
}

// The field holds the character's own code: "A" gives 65, the same value as the default in
// EnvelopeParams. An empty text fails the size test too.
uint8_t parse_key_version(const std::string &text) {
    if (text.size() != 1) throw UsageError("key version: expected one character (A to Z), got '" + text + "'");
    return static_cast<uint8_t>(text[0]);
}

// Order and repeats are kept, because the list is the order of the TLV region; signing_setup does
// its own count of tags 11 and 13. An empty text does not give an empty list: its one empty part
// goes to parse_uint.
std::vector<int> parse_tag_list(const std::string &text, unsigned max_tag) {
    std::vector<int> tags;
    for (const auto &part : split(text, ','))
        tags.push_back(static_cast<int>(parse_uint(part, "tag in list", 0, max_tag)));
    return tags;
}

// Only the first colon separates, so "14:a:b" is tag 14 with "a:b" handed to parse_bytes_arg.
// max_tag must not exceed 255, or the cast would drop the high bits of a larger tag.
TlvArg parse_tlv_arg(const std::string &text, unsigned max_tag) {
    auto colon = text.find(':');
    if (colon == std::string::npos) throw UsageError("--tlv: expected TAG:BYTES, got '" + text + "'");
    TlvArg tlv;
    tlv.tag = static_cast<uint8_t>(parse_uint(text.substr(0, colon), "--tlv tag", 0, max_tag));
    tlv.value = parse_bytes_arg(text.substr(colon + 1));
    return tlv;
}

// Both numbers are required: "1.1" gives {1, 1}, while "1" and "1.2.3" are refused. The 0 to 255
// bounds make the casts lossless.
std::pair<uint8_t, uint8_t> parse_version_pair(const std::string &text) {
    auto parts = split(text, '.');
    if (parts.size() != 2) throw UsageError("--envelope-version: expected MAJOR.MINOR, got '" + text + "'");
    return {static_cast<uint8_t>(parse_uint(parts[0], "major version", 0, 255)),
            static_cast<uint8_t>(parse_uint(parts[1], "minor version", 0, 255))};
}

// An absent option leaves its optional unset, which differs from a given 0: --pad-bytes 0 asks for
// no padding, while no --pad-bytes pads to a multiple of 4. Trailing bytes are capped at 1 MiB (1u
// << 20).
RegionLayout parse_region_layout(const ParsedArgs &args) {
    RegionLayout layout;
    if (auto n = args.get_uint("pad-bytes", 0, 65535)) layout.pad_count = static_cast<size_t>(*n);
    if (auto h = args.get_uint("hdr-length", 0, 0xFFFFFFFFu)) layout.hdr_length = static_cast<uint32_t>(*h);
    layout.trailing = static_cast<size_t>(args.get_uint_or("trailing", 0, 0, 1u << 20));
    return layout;
}

// A default is read by the same parse_bytes_arg rules as a typed value, and that includes a signer
// name made from a key.
SignerIdentity parse_signer(const ParsedArgs &args, const std::string &default_name) {
    SignerIdentity signer;
    signer.name = parse_bytes_arg(args.get("signer").value_or(default_name));
    signer.ca_serial = parse_bytes_arg(args.get("ca-serial").value_or(kDefaultCaSerial));
    signer.ca_name = parse_bytes_arg(args.get("ca-name").value_or(kDefaultCaName));
    return signer;
}

// Option tables shared by several commands: one entry per option, data alike in form to each
// command's own table by design.
std::vector<OptionDef> envelope_field_options() {
    // The numeric defaults quoted in these texts are set in apply_envelope_fields and
    // EnvelopeParams, so a change there needs the same change here.
    return {
        {"envelope-version", "M.N", "envelope version (default 1.1)"},
        {"signer", "BYTES", std::string("signer name (default \"") + kDefaultSigner + "\")"},
        {"ca-serial", "BYTES", std::string("CA serial number (default \"") + kDefaultCaSerial + "\")"},
        {"ca-name", "BYTES", std::string("CA name (default \"") + kDefaultCaName + "\")"},
        {"digest-algo", "N", "digest algorithm code, tag 7 (default 0, SHA512)"},
        {"sign-algo", "N", "signature algorithm code, tag 8 (default 1, RSA)"},
        {"mod-size", "N", "modulus size code, tag 9 (default 0 for a 256-byte signature, 2 for 512)"},
        {"key-type", "TYPE", "key type, tag 10: production (1, default), special (2), rollover (3) or a number"},
        {"key-version", "C", "key version letter, tag 12 (default A)"},
        {"key-id", "N", "add a key ID TLV (tag 14) holding N"},
        {"order", "LIST", "comma-separated tag order of the TLV region (default 3,7,8,9,10,11,12[,13][,14]); "
                          "tags left out are omitted"},
        {"tlv", "TAG:BYTES", "value of TAG where the order names it; TLVs of tags not in the order are appended",
         true},
        {"pad-bytes", "N", "number of 0xEB pad bytes after the TLVs (default: up to a multiple of 4)"},
        {"hdr-length", "N", "header length written in the envelope (default: TLVs + pad bytes)"},
        {"trailing", "N", "zero bytes after the TLV region, outside the header length (default 0)"},
    };
}

// The key options of the signing commands: a table like the one above, data by design.
std::vector<OptionDef> signing_key_options() {
    return {
        {"key", "PEM", "RSA private key that signs the signature field (tag 11): a PEM file or a pkcs11: URI "
                       "(a key in a token)"},
        {"second-key", "PEM", "add a second signature field (tag 13, 256 bytes) signed with this key; "
                              "the verifier checks this one"},
        {"sig-len", "N", "length of the tag 11 field: 256 or 512 (default: the key's modulus size)"},
        {"sig-payload", "FORM", "PKCS #1 v1.5 payload: digestinfo (default) or bare (the digest alone)"},
        {"progress", "MODE", "progress bar on standard error: auto (default: on a terminal, for work over a "
                             "second), always or never"},
    };
}

std::vector<OptionDef> signing_command_options(std::vector<OptionDef> own) {
    for (auto &o : signing_key_options()) own.push_back(o);
    for (auto &o : envelope_field_options()) own.push_back(o);
    return own;
}

// Call it after params.signature_length is set, because the default modulus size code is derived
// from it. Version, key type, key version, key ID and order keep what params already holds when
// their option is absent; signer, algorithm codes, modulus size and layout are overwritten each
// time, and --tlv values are added to those present.
void apply_envelope_fields(const ParsedArgs &args, EnvelopeParams &params, const RsaKey *key) {
    if (auto v = args.get("envelope-version")) std::tie(params.version_major, params.version_minor) = parse_version_pair(*v);
    params.signer = parse_signer(args, default_signer(key));
    params.digest_algo = static_cast<uint8_t>(args.get_uint_or("digest-algo", 0, 0, 255));
    params.sign_algo = static_cast<uint8_t>(args.get_uint_or("sign-algo", 1, 0, 255));
    // A 512-byte signature field gives code 2 and any other length gives 0, unless --mod-size sets
    // the code itself.
    params.mod_size = static_cast<uint8_t>(
        args.get_uint_or("mod-size", params.signature_length == 512 ? 2 : 0, 0, 255));
    if (auto t = args.get("key-type")) params.key_type = parse_key_type(*t);
    if (auto v = args.get("key-version")) params.key_version = parse_key_version(*v);
    if (auto id = args.get_uint("key-id", 0, UINT64_MAX)) params.key_id = *id;
    if (auto order = args.get("order")) params.order = parse_tag_list(*order, 255);
    for (const auto &t : args.all("tlv")) params.tlvs.push_back(parse_tlv_arg(t, 255));
    params.layout = parse_region_layout(args);
}

// The pointers lead into this object's own optionals, and a missing key is null. The setup must
// stay alive and unmoved for as long as the returned keys are in use.
SigningKeys SigningSetup::keys() const {
    SigningKeys k;
    k.first = first ? &*first : nullptr;
    k.second = second ? &*second : nullptr;
    k.payload = payload;
    return k;
}

SigningSetup signing_setup(const ParsedArgs &args) {
    SigningSetup setup;
    setup.first = signing_key(args, "key", true);
    if (args.has("second-key")) setup.second = signing_key(args, "second-key", false);
    if (auto p = args.get("sig-payload")) setup.payload = parse_payload(*p);
    auto sig_len = args.get_uint("sig-len", 1, 65535);
    if (sig_len && *sig_len != 256 && *sig_len != 512) throw UsageError("--sig-len must be 256 or 512");
    setup.params.signature_length = static_cast<uint16_t>(sig_len.value_or(setup.first->size_bytes()));
    if (setup.params.signature_length != 256 && setup.params.signature_length != 512)
        throw UsageError("a " + std::to_string(setup.first->bits()) +
                         "-bit key has no matching signature field size; use a 2048- or 4096-bit key or --sig-len");
    setup.params.second_signature = setup.second.has_value();
    if (auto p = args.get("progress")) setup.progress = parse_progress_mode(*p);
    apply_envelope_fields(args, setup.params, &*setup.first);
    setup.signer.assign(setup.params.signer.name.begin(), setup.params.signer.name.end());
    setup.signer_derived = !args.has("signer") && !setup.first->development();
    for (const auto &t : setup.params.tlvs)
        if (t.tag == kEnvTagSignature || t.tag == kEnvTagSecondSignature)
            throw UsageError("the signature fields are made by signing; --tlv cannot set tag 11 or 13");
    const auto order = setup.params.order.empty() ? default_envelope_order(setup.params) : setup.params.order;
    auto count = [&](int tag) { return std::count(order.begin(), order.end(), tag); };
    if (count(kEnvTagSignature) != 1) throw UsageError("--order must name tag 11 exactly once");
    if (count(kEnvTagSecondSignature) != (setup.second ? 1 : 0))
        throw UsageError(setup.second ? "--order must name tag 13 once when --second-key is given"
                                      : "tag 13 in --order needs --second-key");
    return setup;
}

void print_sign_report(const ParsedArgs &args, const SigningSetup &setup, const SignReport &report) {
    const auto &r = report.result;
    // Goes to standard error so that standard output holds nothing but the report, which keeps the
    // JSON form parseable.
    if (setup.signer_derived)
        std::cerr << "cs-sign: no --signer given: the envelope names the signer \"" << setup.signer
                  << "\" (from " << setup.first->origin() << ")\n";
    if (args.has("json")) {
        cstool::JsonObject json;
        json.add("envelope_offset", json_count(report.envelope_offset))
            .add("envelope_size", json_count(report.envelope_size))
            .add("object_size", json_count(report.object_size))
            .add("signature_offset", json_count(r.skip.first_offset))
            .add("second_signature_offset", json_count(r.skip.second_offset))
            .add("skip_length", json_count(r.skip.length));
        for (const auto &[key, value] : report.extra) json.add(key, json_count(value));
        json.text("digest", to_hex(r.digest));
        json.text("signer", setup.signer);
        // Present only when signing produced a separate digest for the first signature.
        if (r.first_digest) json.text("first_signature_digest", to_hex(*r.first_digest));
        std::cout << json.str() << "\n";
        return;
    }
    std::cout << "Envelope offset: " << report.envelope_offset << "\n"
              << "Envelope size: " << report.envelope_size << "\n"
              << computed_hash_line(r.digest);
}

// Nothing is printed if sign_and_write throws. The object's size is read after signing, so the
// report gives its final value.
void sign_and_report(const ParsedArgs &args, const SigningSetup &setup, const BuiltEnvelope &env,
                     SignedObject &object, size_t envelope_piece, uint64_t envelope_offset,
                     const SignTarget &target, bool zero_header,
                     std::vector<std::pair<std::string, uint64_t>> extra) {
    SignReport report;
    report.result = sign_and_write(object, envelope_piece, env, setup.keys(), setup.options(zero_header), target);
    report.envelope_offset = envelope_offset;
    report.envelope_size = env.bytes.size();
    report.object_size = object.size();
    report.extra = std::move(extra);
    print_sign_report(args, setup, report);
}

// Equal names settle the question without a system call; otherwise same_file also finds the input
// behind a link or another spelling of the path. `same` stays true even when in_place is refused,
// so the caller can still tell that the input will be replaced.
SigningInput open_signing_input(const std::string &in, const std::string &out, bool in_place) {
    SigningInput input{InputFile::open(in)};
    input.same = out == in || input.file.same_file(out);
    input.in_place = input.same && in_place;
    // The first handle is read-only, so the file is opened again for writing; the first one is
    // closed when `input` goes out of scope.
    if (input.in_place) return {InputFile::open(in, true), true, true};
    return input;
}

// In place, the target points at this object's file, so the SigningInput must outlive it and must
// not be moved meanwhile; `out` and `mode` are then ignored.
SignTarget SigningInput::target(const std::string &out, mode_t mode) const {
    if (in_place) return {&file, {}, 0644};
    return {nullptr, out, mode};
}

} // namespace cssign
