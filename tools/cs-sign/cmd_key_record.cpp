// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "output_files.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "key_record.hpp"
#include "key_source.hpp"
#include "report.hpp"

#include <iostream>

namespace cssign {

namespace {

// The match is exact and case-sensitive: "V1" is refused.
KeyRecordFormat parse_format(const std::string &text) {
    if (text == "v1") return KeyRecordFormat::V1;
    if (text == "v2") return KeyRecordFormat::V2;
    if (text == "v2-signed") return KeyRecordFormat::V2Signed;
    throw UsageError("--format: expected v1, v2 or v2-signed, got '" + text + "'");
}

int run_key_record(const ParsedArgs &args) {
    KeyRecordParams params;
    params.format = parse_format(args.get("format").value_or("v1"));
    const bool v1 = params.format == KeyRecordFormat::V1;
    const bool has_key = args.has("key"), has_ldwm = args.has("ldwm-public");
    if (has_key == has_ldwm) throw UsageError("give exactly one of --key and --ldwm-public");
    if (has_ldwm && v1) throw UsageError("LDWM public keys need --format v2 or v2-signed");
    if (!v1 && !args.has("key-id")) throw UsageError("version-2 records need --key-id");
    if (v1) {
        for (const char *v2_only : {"key-id", "env-version", "key-usage", "start-time", "end-time", "key-format",
                                    "key-payload-length"})
            if (args.has(v2_only)) throw UsageError(std::string("--") + v2_only + " applies to version-2 records only");
    }

    if (has_key) {
        RsaKey key = RsaKey::load(args.require("key"));
        params.public_key = key.modulus();
        params.pub_exp = key.exponent();
        params.algorithm = 1;
    } else {
        params.public_key = parse_hex_arg(args.require("ldwm-public"), "--ldwm-public");
        params.ldwm = true;
        params.algorithm = 3;
    }
    params.exponent_size = static_cast<size_t>(args.get_uint_or("exponent-size", 4, 3, 4));
    params.key_type = parse_key_type(args.require("type"));
    if (auto a = args.get_uint("algorithm", 0, 255)) params.algorithm = static_cast<uint8_t>(*a);
    params.key_version = parse_key_version(args.get("version").value_or("A"));
    params.product_name = parse_bytes_arg(args.require("product"));
    if (auto k = args.get_uint("key-info-length", 0, 65535)) params.key_info_length = static_cast<uint16_t>(*k);
    params.revoked = args.has("revoked");
    params.align = static_cast<size_t>(args.get_uint_or("align", v1 ? 8 : 1, 1, 8));
    params.key_id = args.get_uint_or("key-id", 0, 0, UINT64_MAX);
    params.env_version = static_cast<uint16_t>(args.get_uint_or("env-version", 1, 0, 0xFFFF));
    params.key_usage = static_cast<uint16_t>(args.get_uint_or("key-usage", 1, 0, 0xFFFF));
    params.start_timestamp = args.get_uint_or("start-time", 0, 0, UINT64_MAX);
    params.end_timestamp = args.get_uint_or("end-time", 0, 0, UINT64_MAX);
    params.key_format = static_cast<uint8_t>(args.get_uint_or("key-format", 1, 0, 255));
    if (auto p = args.get_uint("key-payload-length", 0, 65535)) params.key_payload_length = static_cast<uint16_t>(*p);
    if (auto order = args.get("order")) params.order = parse_tag_list(*order, 255);
    for (const auto &t : args.all("tlv")) params.tlvs.push_back(parse_tlv_arg(t, 255));

    std::optional<RsaKey> signer;
    if (args.has("prepare") && args.has("append"))
        throw UsageError("--prepare writes a record of its own: add it to a storage once its signature is in");
    if (args.has("sign-with") || args.has("signing-helper")) {
        signer = signing_key(args, "sign-with", true);
        params.signer = &*signer;
    }
    if (auto raw = args.get("raw-signature")) {
        if (signer) throw UsageError("give either --sign-with or --raw-signature");
        params.raw_signature = parse_bytes_arg(*raw);
        if (params.raw_signature.empty()) throw UsageError("--raw-signature is empty");
    }
    if (auto p = args.get("sig-payload")) params.payload = parse_payload(*p);
    const bool signed_record = params.signer != nullptr || !params.raw_signature.empty();
    if (!signed_record && args.get("order").value_or("").empty()) {
        if (v1 && params.key_type != 3)
            throw UsageError("production and special key records carry a key signature: give --sign-with ROLLOVER.pem");
        if (params.format == KeyRecordFormat::V2Signed)
            throw UsageError("--format v2-signed records carry a key signature: give --sign-with");
    }

    const std::string out = args.require("out");
    const bool append = args.has("append");
    if (append && args.has("force")) throw UsageError("--append adds to --out, --force replaces it: give one");
    if (!append) refuse_existing_output(out, args.has("force"));
    BuiltKeyRecord record = build_key_record(params);
    if (append) {
        append_to_file(out, record.bytes, "give --append again to add to it");
    } else {
        write_output_file(out, record.bytes, args.has("force"));
    }
    if (args.has("json")) {
        cstool::JsonObject json;
        json.add("size", json_count(record.bytes.size()))
            .add("record_tag", json_count(record.bytes[0]))
            .add("key_rec_len", json_count(get_be16(std::span(record.bytes).subspan(1, 2))))
            .add("signature_tlv_offset", json_count(record.signature_tlv_offset))
            .add("signature_length", json_count(record.signature_length));
        std::cout << json.str() << "\n";
    } else {
        std::cout << "wrote " << out << ": " << (v1 ? "version-1" : "version-2") << " key record, "
                  << record.bytes.size() << " bytes\n";
    }
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command key_record_command() {
    return make_command(
        "build one key record (version 1 or 2)",
        {"key-record",
         "--key PEM | --ldwm-public HEX --type TYPE --product BYTES --out FILE [options]",
         "Builds one key record. Version 1 (tag 0xAE): tags 1 to 8 in order, the key signature\n"
         "(tag 8) made by the rollover key over every byte of the record but that TLV, then 0xEB\n"
         "pad runs up to a multiple of --align. Version 2 (tag 0xBE, or 0xCE for v2-signed):\n"
         "the key identifier after the start magic, tags 1 to 6 and 17 to 23, the key signature\n"
         "(tag 7) last, 0xED pad runs. An existing --out file is replaced only with --force (or added\n"
         "to with --append).",
         {
             {"format", "FMT", "v1 (default), v2 or v2-signed"},
             {"key", "PEM", "the RSA key (public or private) the record holds: a PEM file or a pkcs11: URI"},
             {"ldwm-public", "HEX", "an LDWM public key (hexadecimal or @FILE) instead of an RSA key (v2)"},
             {"type", "TYPE", "key type: production (1), special (2), rollover (3) or a number"},
             {"version", "C", "key version letter (default A)"},
             {"product", "BYTES", "product name"},
             {"algorithm", "N", "algorithm code: v1 tag 2 / v2 tag 18 (default 1 RSA, 3 for LDWM keys)"},
             {"exponent-size", "N", "bytes of the public exponent: 3 or 4 (default 4)"},
             {"key-info-length", "N", "value of the Key Info Length TLV (default modulus + exponent + 6)"},
             {"sign-with", "PEM", "rollover private key that makes the key signature: a PEM file or a pkcs11: URI"},
             {"raw-signature", "BYTES", "put these bytes in the Signed Hash TLV instead of signing"},
             {"sig-payload", "FORM", "key signature payload: digestinfo (default) or bare"},
             {"revoked", "", "write the start magic 0 (a key to be replaced)"},
             {"align", "N", "pad runs make the record a multiple of N: 1 (none), 4 or 8 (default 8 for v1, "
                            "1 for v2)"},
             {"key-id", "N", "v2: the 64-bit key identifier"},
             {"env-version", "N", "v2: tag 1 (default 1)"},
             {"key-usage", "N", "v2: tag 2 (default 1)"},
             {"start-time", "N", "v2: tag 3 (default 0)"},
             {"end-time", "N", "v2: tag 4 (default 0)"},
             {"key-format", "N", "v2: tag 5 (default 1)"},
             {"key-payload-length", "N", "v2: tag 6 (default: bytes of the TLVs after it up to the signature)"},
             {"order", "LIST", "comma-separated TLV order; tags left out are omitted"},
             {"tlv", "TAG:BYTES", "value of TAG where the order names it; other tags are appended", true},
             {"out", "FILE", "where to write the record"},
             {"append", "", "append to --out (builds a key storage)"},
             force_option("--out"),
             {"json", "", "print the record's size and signature position as JSON"},
         }},
        run_key_record,
        {
            "cs-sign key-record --key keys/dev/dev-production-1.pem --type production --product \"ACME PRODUCTION\" --sign-with keys/dev/dev-rollover.pem --out production.rec",
            "cs-sign key-record --key keys/dev/dev-rollover.pem --type rollover --product \"ACME ROLLOVER\" --out rollover.rec",
        });
}

} // namespace cssign
