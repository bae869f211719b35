// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "report.hpp"

#include <iostream>

namespace cssign {

namespace {

void print_envelope_summary(const ParsedArgs &args, const std::string &out, const Bytes &bytes,
                            std::optional<size_t> sig, std::optional<size_t> sig2) {
    if (args.has("json")) {
        cstool::JsonObject json;
        // The header length is read back from bytes 8 to 11 of the finished envelope, so the
        // output shows what was really written. The envelope must hold at least 12 bytes.
        json.add("size", json_count(bytes.size()))
            .add("hdr_length", json_count(get_be32(std::span(bytes).subspan(8, 4))))
            .add("signature_tlv_offset", json_count(sig))
            .add("second_signature_tlv_offset", json_count(sig2));
        std::cout << json.str() << "\n";
    } else {
        std::cout << "wrote " << out << ": envelope of " << bytes.size() << " bytes\n";
    }
}

int run_envelope(const ParsedArgs &args) {
    EnvelopeParams params;
    if (auto s = args.get("signature")) params.signature = parse_bytes_arg(*s);
    // The default length follows a given signature: 128 bytes give 128, while no signature or an
    // empty one gives 256.
    params.signature_length = static_cast<uint16_t>(
        args.get_uint_or("sig-len", params.signature.empty() ? 256 : params.signature.size(), 1, 65535));
    // This also catches a signature too long for the 16-bit length: 70000 bytes would be cut to
    // 4464 by the cast and no longer match.
    if (!params.signature.empty() && params.signature.size() != params.signature_length)
        throw UsageError("--signature holds " + std::to_string(params.signature.size()) + " bytes, --sig-len says " +
                         std::to_string(params.signature_length));
    if (auto s = args.get("second-signature")) params.second_signature_value = parse_bytes_arg(*s);
    // Naming a second value or key is enough to add the field, so --second-key does not sign into
    // a field that is left out.
    params.second_signature = args.has("with-second") || args.has("second-signature") || args.has("second-key");
    // Declared at function level because apply_envelope_fields gets a pointer to the key and the
    // signing below uses it again.
    std::optional<RsaKey> key;
    if (auto k = args.get("key")) key = RsaKey::load(*k);
    apply_envelope_fields(args, params, key ? &*key : nullptr);

    // Signatures of a given digest.
    if (auto d = args.get("digest")) {
        Bytes digest = parse_hex_arg(*d, "--digest");
        const auto payload = parse_payload(args.get("sig-payload").value_or("digestinfo"));
        if (!args.has("key") && !args.has("second-key")) throw UsageError("--digest needs --key or --second-key");
        // Right-aligns the signature in its field: 256 bytes in a field of 300 get 44 zero bytes
        // in front. The size check has to come first, because length - sig.size() is unsigned and
        // would wrap to a huge count. Bytes given by --signature or --second-signature are
        // replaced, though a length taken from --signature stays.
        auto sign_into = [&](const RsaKey &signer, size_t length, Bytes &slot) {
            Bytes sig = signer.sign_digest(digest, payload);
            if (sig.size() > length) throw Failure("the signature of '" + signer.origin() + "' does not fit its field");
            slot.assign(length - sig.size(), 0);
            slot.insert(slot.end(), sig.begin(), sig.end());
        };
        if (key) sign_into(*key, params.signature_length, params.signature);
        if (auto k = args.get("second-key"))
            sign_into(RsaKey::load(*k), kSecondSignatureLength, params.second_signature_value);
    } else if (args.has("key") || args.has("second-key") || args.has("sig-payload")) {
        // There is nothing to sign without a digest, so these options are refused rather than
        // dropped in silence.
        throw UsageError("--key, --second-key and --sig-payload sign a --digest");
    }

    // A failed build or a missing --out ends the run before the output file is touched.
    BuiltEnvelope env = build_envelope(params);
    const std::string out = args.require("out");
    write_file(out, env.bytes);
    print_envelope_summary(args, out, env.bytes, env.signature_tlv_offset, env.second_signature_tlv_offset);
    return 0;
}

int run_ldwm_envelope(const ParsedArgs &args) {
    LdwmEnvelopeParams params;
    // Sets both halves of the version at once; without the option the struct's own defaults stand.
    if (auto v = args.get("envelope-version")) std::tie(params.version_major, params.version_minor) = parse_version_pair(*v);
    params.signer = parse_signer(args, "CN=CodeSign Development Boot Signing;OU=Development;O=Talvo Systems");
    if (auto t = args.get("key-type")) params.key_type = parse_key_type(*t);
    // The upper limit of 255 on these codes keeps the casts to uint8_t from losing bits.
    params.ldwm_algo = static_cast<uint8_t>(args.get_uint_or("ldwm-algo", 1, 0, 255));
    params.ldwm_sig_type = static_cast<uint8_t>(args.get_uint_or("ldwm-sig-type", 1, 0, 255));
    params.ldwm_w_param = static_cast<uint8_t>(args.get_uint_or("ldwm-w", 1, 0, 255));
    params.mts_param = static_cast<uint8_t>(args.get_uint_or("mts", 1, 0, 255));
    params.apath_param = static_cast<uint8_t>(args.get_uint_or("apath", 1, 0, 255));
    params.signature_tag = static_cast<uint8_t>(args.get_uint_or("signature-tag", 13, 0, 255));
    // Tag 0 and tags from 13 up pass. A signature under one of the tags between would clash with
    // the field of that tag.
    if (params.signature_tag >= 1 && params.signature_tag <= 12)
        throw UsageError("--signature-tag must not be one of the envelope's field tags 1 to 12");
    // With both, the size would cut or extend the given bytes and the filler would then overwrite
    // them.
    if (args.has("ldwm-signature") && args.has("ldwm-signature-size"))
        throw UsageError("give either --ldwm-signature or --ldwm-signature-size");
    if (auto s = args.get("ldwm-signature")) params.ldwm_signature = parse_bytes_arg(*s);
    // The filler depends on the index alone, so equal sizes give equal bytes: 7, 138, 13 (2 * 131
    // + 7 = 269, less 256), 144 and so on. A size of 0 leaves the signature empty.
    if (auto n = args.get_uint("ldwm-signature-size", 0, 65535)) {
        params.ldwm_signature.resize(static_cast<size_t>(*n));
        for (size_t i = 0; i < params.ldwm_signature.size(); ++i)
            params.ldwm_signature[i] = static_cast<uint8_t>(i * 131 + 7); // a fixed filler pattern
    }
    if (auto order = args.get("order")) params.order = parse_tag_list(*order, 255);
    for (const auto &t : args.all("tlv")) params.tlvs.push_back(parse_tlv_arg(t, 255));
    params.layout = parse_region_layout(args);

    Bytes env = build_ldwm_envelope(params);
    const std::string out = args.require("out");
    write_file(out, env);
    // The LDWM builder returns bare bytes with no field positions, so both offsets are passed as
    // absent.
    print_envelope_summary(args, out, env, std::nullopt, std::nullopt);
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command envelope_command() {
    // Held in a vector so that the options from envelope_field_options can be added behind these
    // before the table is made.
    std::vector<OptionDef> options = {
        {"out", "FILE", "where to write the envelope"},
        {"sig-len", "N", "length of the tag 11 value (default 256, or the length of --signature)"},
        {"signature", "BYTES", "the tag 11 value (default: zero bytes)"},
        {"with-second", "", "add a second signature field (tag 13, default: 256 zero bytes)"},
        {"second-signature", "BYTES", "the tag 13 value (implies --with-second)"},
        {"digest", "HEX", "sign this digest with --key (tag 11) and/or --second-key (tag 13)"},
        {"key", "PEM", "private key that signs --digest into tag 11"},
        {"second-key", "PEM", "private key that signs --digest into tag 13"},
        {"sig-payload", "FORM", "signature payload for --digest: digestinfo (default) or bare"},
        {"json", "", "print the envelope size and signature field offsets as JSON"},
    };
    for (auto &o : envelope_field_options()) options.push_back(o);
    return make_command(
        "write a signature envelope (fixtures, platform data)",
        {"envelope",
         "--out FILE [options]",
         "Writes one signature envelope: the version and header length TLVs, the TLV region\n"
         "in the chosen order, then 0xEB pad bytes. Every field can be set, including values the\n"
         "verifier rejects.",
         options},
        run_envelope,
        {
            "cs-sign envelope --out fixture.env --with-second --key-id 7 --signer \"CN=Fixture;OU=Tests;O=Acme\"",
        });
}

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command ldwm_envelope_command() {
    // The defaults in these texts are only descriptions. The values themselves come from
    // run_ldwm_envelope and the code it calls, so the two have to be changed together.
    return make_command(
        "write an LDWM envelope (versions 128.1, 129.1)",
        {"ldwm-envelope",
         "--out FILE [options]",
         "Writes one LDWM envelope: the version and header length TLVs, the signer identity\n"
         "(tag 3 with sub-TLVs 4, 5, 6), the key type and LDWM parameter codes (tags 7 to 12),\n"
         "the LDWM signature as a TLV the reader skips, then 0xEB pad bytes.",
         {
             {"out", "FILE", "where to write the envelope"},
             {"envelope-version", "M.N", "128.1 or 129.1 (default 129.1)"},
             {"signer", "BYTES", "signer name"},
             {"ca-serial", "BYTES", "CA serial number (at most 8 bytes are kept by readers)"},
             {"ca-name", "BYTES", "CA name bytes"},
             {"key-type", "TYPE", "key type code, tag 7 (default 1)"},
             {"ldwm-algo", "N", "LDWM algorithm code, tag 8 (default 1)"},
             {"ldwm-sig-type", "N", "LDWM signature type code, tag 9 (default 1)"},
             {"ldwm-w", "N", "LDWM W parameter code, tag 10 (default 1)"},
             {"mts", "N", "MTS parameter code, tag 11 (default 1)"},
             {"apath", "N", "APATH parameter code, tag 12 (default 1)"},
             {"ldwm-signature", "BYTES", "the LDWM signature value"},
             {"ldwm-signature-size", "N", "an LDWM signature of N filler bytes"},
             {"signature-tag", "N", "tag of the signature TLV (default 13)"},
             {"order", "LIST", "comma-separated TLV order (default 3,7,8,9,10,11,12 and the signature tag)"},
             {"tlv", "TAG:BYTES", "value of TAG where the order names it; other tags are appended", true},
             {"pad-bytes", "N", "number of 0xEB pad bytes (default: up to a multiple of 4)"},
             {"hdr-length", "N", "header length written (default: TLVs + pad bytes)"},
             {"trailing", "N", "zero bytes after the TLV region (128.1 envelopes are read with 6 more)"},
             {"json", "", "print the envelope size as JSON"},
         }},
        run_ldwm_envelope,
        {
            "cs-sign ldwm-envelope --out rommon.env --ldwm-signature-size 64",
        });
}

} // namespace cssign
