// The command-line options that describe an envelope, shared by the envelope command and the
// three signing commands, and the small value parsers they use (key type, key version, lists).
#pragma once

#include "cli.hpp"
#include "envelope.hpp"
#include "image_signer.hpp"
#include "rsa_key.hpp"

#include <optional>
#include <string>
#include <vector>

namespace cssign {

// Options of the envelope's fields and layout.
std::vector<OptionDef> envelope_field_options();
// --key, --second-key, --payload of the signing commands.
std::vector<OptionDef> signing_key_options();

// Fills the fields and layout options into `params` (signature lengths are set by the caller).
void apply_envelope_fields(const ParsedArgs &args, EnvelopeParams &params);

// The keys of a signing command and the envelope params they imply (tag 11 length from --sig-len
// or the first key's size; tag 13 present with --second-key; the modulus size code to match).
struct SigningSetup {
    std::optional<RsaKey> first;
    std::optional<RsaKey> second;
    SignaturePayload payload = SignaturePayload::DigestInfo;
    EnvelopeParams params;
    [[nodiscard]] SigningKeys keys() const;
};
SigningSetup signing_setup(const ParsedArgs &args);

// Prints a signed object's envelope position and digest, as text or (with --json) JSON with
// the extra fields given.
struct SignReport {
    uint64_t envelope_offset = 0;
    uint64_t envelope_size = 0;
    uint64_t object_size = 0;
    SignResult result;
    std::vector<std::pair<std::string, uint64_t>> extra; // more numbers for the JSON form
};
void print_sign_report(const ParsedArgs &args, const SignReport &report);

uint8_t parse_key_type(const std::string &text);
uint8_t parse_key_version(const std::string &text);
std::vector<int> parse_tag_list(const std::string &text, unsigned max_tag);
TlvArg parse_tlv_arg(const std::string &text, unsigned max_tag);
std::pair<uint8_t, uint8_t> parse_version_pair(const std::string &text);
RegionLayout parse_region_layout(const ParsedArgs &args);
SignerIdentity parse_signer(const ParsedArgs &args, const std::string &default_name);

} // namespace cssign
