// SPDX-License-Identifier: Apache-2.0
// The command-line options that describe an envelope, shared by the envelope command and the
// three signing commands, and the small value parsers they use (key type, key version, lists).
#pragma once

#include "cli.hpp"
#include "envelope.hpp"
#include "files.hpp"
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
// A signing command's options: its own, then the key options, then the envelope field options.
std::vector<OptionDef> signing_command_options(std::vector<OptionDef> own);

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

// Signs `object`, whose piece `envelope_piece` is the envelope at `envelope_offset`, writes it to
// `target` and prints the report (with the `extra` numbers in its JSON form): how every signing
// command ends.
void sign_and_report(const ParsedArgs &args, const SigningSetup &setup, const BuiltEnvelope &env,
                     SignedObject &object, size_t envelope_piece, uint64_t envelope_offset,
                     const SignTarget &target, bool zero_header,
                     std::vector<std::pair<std::string, uint64_t>> extra = {});

// The input file of a command that signs a file as it stands. When the output is that same file
// (by name or not) and `in_place` holds, it is opened writable: the signed file is then made by
// writing only the pieces in memory into it.
struct SigningInput {
    InputFile file;
    bool same = false;     // the output is the input file
    bool in_place = false; // and the signed file is written into it
    // Where the signed object goes: into the input itself, or a new file at `out` with `mode`.
    [[nodiscard]] SignTarget target(const std::string &out, mode_t mode) const;
};
SigningInput open_signing_input(const std::string &in, const std::string &out, bool in_place);

uint8_t parse_key_type(const std::string &text);
uint8_t parse_key_version(const std::string &text);
std::vector<int> parse_tag_list(const std::string &text, unsigned max_tag);
TlvArg parse_tlv_arg(const std::string &text, unsigned max_tag);
std::pair<uint8_t, uint8_t> parse_version_pair(const std::string &text);
RegionLayout parse_region_layout(const ParsedArgs &args);
SignerIdentity parse_signer(const ParsedArgs &args, const std::string &default_name);

} // namespace cssign
