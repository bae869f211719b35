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

// The signer name written when --signer is not given: that of the development keys for a key
// marked as one (and for envelopes signed by no key), else one made from the key: its PEM file
// name and the start of its fingerprint.
std::string default_signer(const RsaKey *key);

// Fills the fields and layout options into `params` (signature lengths are set by the caller);
// `key` is the key that signs the envelope, if any.
void apply_envelope_fields(const ParsedArgs &args, EnvelopeParams &params, const RsaKey *key = nullptr);

// The keys of a signing command and the envelope params they imply (tag 11 length from --sig-len
// or the first key's size; tag 13 present with --second-key; the modulus size code to match).
struct SigningSetup {
    std::optional<RsaKey> first;
    std::optional<RsaKey> second;
    SignaturePayload payload = SignaturePayload::DigestInfo;
    ProgressMode progress = ProgressMode::Auto;
    EnvelopeParams params;
    std::string signer;      // the signer name written
    bool signer_derived = false; // made from the key, not given with --signer
    [[nodiscard]] SigningKeys keys() const;
    [[nodiscard]] SignOptions options(bool zero_header) const { return {zero_header, progress}; }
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
// With a signer name made from the key, a line on standard error says which name was written.
void print_sign_report(const ParsedArgs &args, const SigningSetup &setup, const SignReport &report);

uint8_t parse_key_type(const std::string &text);
uint8_t parse_key_version(const std::string &text);
std::vector<int> parse_tag_list(const std::string &text, unsigned max_tag);
TlvArg parse_tlv_arg(const std::string &text, unsigned max_tag);
std::pair<uint8_t, uint8_t> parse_version_pair(const std::string &text);
RegionLayout parse_region_layout(const ParsedArgs &args);
SignerIdentity parse_signer(const ParsedArgs &args, const std::string &default_name);

} // namespace cssign
