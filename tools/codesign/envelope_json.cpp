// SPDX-License-Identifier: Apache-2.0
#include "envelope_json.hpp"

#include "tools/common/hex.hpp"

#include <codesign/status.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace cstool {
namespace {

// Bit n of the bitfield records envelope tag n + 1.
bool has_tag(const code_sign_envelope_ &env, unsigned tag) { return ((env.bitfield >> (tag - 1)) & 1u) != 0; }

// The standard tokenizer over a text: each step skips leading delimiters of its set, then takes
// the characters up to the next delimiter, which is consumed.
class Tokenizer {
public:
    // The text is not copied, so it must outlive the tokenizer and the tokens, which are views
    // into it.
    explicit Tokenizer(std::string_view text) : text_(text) {}
    // A returned token has at least one character, because leading delimiters are skipped first;
    // an empty field therefore yields no empty token.
    std::optional<std::string_view> next(std::string_view delimiters) {
        while (pos_ < text_.size() && delimiters.find(text_[pos_]) != std::string_view::npos) ++pos_;
        if (pos_ == text_.size()) return std::nullopt;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && delimiters.find(text_[pos_]) == std::string_view::npos) ++pos_;
        const std::string_view token = text_.substr(start, pos_ - start);
        // Stepping over the delimiter lets the next call use another set without meeting this one
        // again.
        if (pos_ < text_.size()) ++pos_;
        return token;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Null covers both an absent tag and a tag whose text pointer is null.
JsonValue optional_string(const char *text, bool present) {
    return present && text != nullptr ? json_string(text) : json_null();
}

JsonValue part(const std::optional<std::string_view> &token) { return token ? json_string(*token) : json_null(); }

// The modulus size codes of the envelope, in bits.
JsonValue modulus_bits(std::uint8_t code) {
    // A code without a case gives null instead of a guessed size; the raw code still appears as
    // modulus_size.
    switch (code) {
    case 0: return json_number(2048);
    case 2: return json_number(4096);
    default: return json_null();
    }
}

// Returns a null pointer for a code it does not list, which the caller must test before making a
// JSON string of it.
const char *hash_algorithm_name(std::uint8_t code) {
    switch (code) {
    case 0: return "SHA512";
    case 4: return "SHA3-384";
    default: return nullptr;
    }
}

} // namespace

JsonObject envelope_json(const code_sign_envelope_ &env) {
    JsonObject out;
    out.add("envelope_version", json_string(std::to_string(env.version_major) + "." + std::to_string(env.version_minor)));
    // Also guards the tokenizer below: building a string view from a null pointer is undefined.
    const bool named = has_tag(env, CS_ENV_TAG_SIGNER_NAME) && env.signer_name != nullptr;
    out.add("signer_name", optional_string(env.signer_name, named));
    std::optional<std::string_view> common_name, unit, organization;
    if (named) {
        Tokenizer tokens(env.signer_name);
        // The calls must keep this order, as each continues where the last one stopped. With
        // "CN=Dev;OU=Tools;O=Example", next("=") drops "CN", next(";") gives "Dev", and the
        // following pairs give "Tools" and "Example". A name that ends early leaves the remaining
        // parts null.
        tokens.next("=");
        common_name = tokens.next(";");
        tokens.next("=");
        unit = tokens.next(";");
        tokens.next("=");
        // With no delimiters the token is all the text left, including any further ';' or '='.
        organization = tokens.next("");
    }
    out.add("common_name", part(common_name));
    out.add("organization_unit", part(unit));
    out.add("organization_name", part(organization));
    out.add("ca_serial_number", optional_string(env.ca_serial_num, has_tag(env, CS_ENV_TAG_CA_SERIAL)));
    out.add("ca_name", optional_string(env.ca_name, has_tag(env, CS_ENV_TAG_CA_NAME)));
    const bool typed = has_tag(env, CS_ENV_TAG_KEY_TYPE);
    out.add("key_type", typed ? json_number(env.key_type) : json_null());
    out.add("key_type_name", typed ? json_string(code_sign_get_key_string(env.key_type)) : json_null());
    // The version is a character code, not a number: 65 is written as "A".
    out.add("key_version", has_tag(env, CS_ENV_TAG_KEY_VERSION)
                               ? json_string(std::string(1, static_cast<char>(env.key_version)))
                               : json_null());
    const bool digested = has_tag(env, CS_ENV_TAG_DIGEST_ALGO);
    out.add("digest_algorithm", digested ? json_number(env.digest_algo) : json_null());
    // The number and the name are independent: an unlisted code such as 7 gives digest_algorithm 7
    // and hash_algorithm null.
    const char *hash_name = digested ? hash_algorithm_name(env.digest_algo) : nullptr;
    out.add("hash_algorithm", hash_name != nullptr ? json_string(hash_name) : json_null());
    out.add("signature_algorithm", has_tag(env, CS_ENV_TAG_SIGN_ALGO) ? json_number(env.sign_algo) : json_null());
    const bool sized = has_tag(env, CS_ENV_TAG_MOD_SIZE);
    out.add("modulus_size", sized ? json_number(env.mod_size) : json_null());
    out.add("modulus_bits", sized ? modulus_bits(env.mod_size) : json_null());
    out.add("signature_length", json_number(env.signature_length));
    // Widened to 64 bits before multiplying, so the product cannot overflow; 256 bytes give 2048
    // bits.
    out.add("signature_bits", json_number(std::int64_t{env.signature_length} * 8));
    out.add("second_signature", json_bool(has_tag(env, CS_ENV_TAG_SIGNATURE_V2)));
    // A 64-bit identifier is written as hexadecimal text: JSON numbers lose digits above 2^53.
    char key_id[24];
    // The longest result is "0x", 16 digits and the terminating zero, 19 bytes, so it fits the
    // buffer.
    std::snprintf(key_id, sizeof key_id, "0x%llx", static_cast<unsigned long long>(env.key_id));
    out.add("key_id", has_tag(env, CS_ENV_TAG_KEY_ID) ? json_string(key_id) : json_null());
    return out;
}

// The three members are decided separately, so an envelope that was located but not parsed gives
// its place with a null signer. Offset 0 is a valid place; only a negative offset means none was
// found.
void add_findings(const cs_package_findings &findings, JsonObject &json) {
    json.add("envelope", findings.envelope_offset >= 0 ? JsonObject()
                                                           .add("offset", json_number(findings.envelope_offset))
                                                           .add("size", json_number(findings.envelope_size))
                                                           .value()
                                                     : json_null())
        .add("signer", findings.envelope_parsed != 0 ? envelope_json(findings.envelope).value() : json_null())
        .add("digest", findings.digest_computed != 0 ? json_string(to_hex(findings.digest)) : json_null());
}

} // namespace cstool
