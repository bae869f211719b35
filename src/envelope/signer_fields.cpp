// SPDX-License-Identifier: Apache-2.0
#include "envelope/signer_fields.hpp"
#include "common/algorithm_ids.hpp"
#include "common/show_messages.hpp"

#include <codesign/diag.h>
#include <codesign/status.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace cs {
namespace {

using namespace cs::show;

// strtok over an explicit position: skips leading delimiters, takes the text up to the next
// delimiter (which is overwritten with a zero byte and passed), or null at the end of the text.
class Tokenizer {
public:
    // The text is modified in place and not owned, so it must be writable and outlive the tokens;
    // a null text yields no tokens.
    explicit Tokenizer(char *text) noexcept : pos_(text) {}
    char *next(const char *delimiters) noexcept {
        if (pos_ == nullptr) return nullptr;
        pos_ += std::strspn(pos_, delimiters);
        // A text with only delimiters left, such as ";;", ends the walk instead of giving an empty
        // token.
        if (*pos_ == '\0') {
            pos_ = nullptr;
            return nullptr;
        }
        char *token = pos_;
        char *end = token + std::strcspn(token, delimiters);
        // The last token already ends at the text's own zero byte; the null position makes the
        // next call stop rather than step past it.
        if (*end == '\0') {
            pos_ = nullptr;
        } else {
            *end = '\0';
            pos_ = end + 1;
        }
        return token;
    }

private:
    char *pos_;
};

} // namespace

void key_type_text(const code_sign_envelope_ &env, char *out, std::size_t capacity) noexcept {
    if (!has_tag(env, CS_ENV_TAG_KEY_TYPE)) {
        std::snprintf(out, capacity, "%s", not_present);
    } else if (env.key_type <= 3) {
        std::snprintf(out, capacity, "%s", code_sign_get_key_string(env.key_type));
    } else {
        // Types above 3 also show their number: 0x12 gives the key string followed by " image type
        // (0x12)".
        std::snprintf(out, capacity, "%s image type (0x%x)", code_sign_get_key_string(env.key_type),
                      static_cast<unsigned>(env.key_type));
    }
}

void hash_algorithm_text(const code_sign_envelope_ &env, const char *reporter, char *out,
                         std::size_t capacity) noexcept {
    if (!has_tag(env, CS_ENV_TAG_DIGEST_ALGO)) {
        std::snprintf(out, capacity, "%s", not_present);
    } else if (env.digest_algo == envelope::kDigestSha512) {
        std::snprintf(out, capacity, "%s", code_sign_decode_show_msgs(kSha512));
    } else if (env.digest_algo == envelope::kDigestSha3_384) {
        std::snprintf(out, capacity, "%s", code_sign_decode_show_msgs(kSha3_384));
    } else {
        std::snprintf(out, capacity, "Unknown algorithm (0x%x)", static_cast<unsigned>(env.digest_algo));
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Hash algorithm : 0x%x,expecting : 0x%x or 0x%x",
                       reporter, static_cast<unsigned>(env.digest_algo), unsigned{envelope::kDigestSha512},
                       unsigned{envelope::kDigestSha3_384});
    }
}

void signature_algorithm_text(const code_sign_envelope_ &env, const char *reporter, char *out,
                              std::size_t capacity) noexcept {
    if (!has_tag(env, CS_ENV_TAG_SIGN_ALGO)) {
        std::snprintf(out, capacity, "%s", not_present);
    } else if (env.sign_algo != algorithm::kRsa) {
        std::snprintf(out, capacity, "Unknown algorithm (0x%x)", static_cast<unsigned>(env.sign_algo));
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Signature algorithm : 0x%x, expecting : 0x%x",
                       reporter, static_cast<unsigned>(env.sign_algo), unsigned{algorithm::kRsa});
    } else if (!has_tag(env, CS_ENV_TAG_MOD_SIZE)) {
        // A known algorithm without a modulus size tag reads as not present as a whole, with no
        // debug line.
        std::snprintf(out, capacity, "%s", not_present);
    } else if (env.mod_size == envelope::kModSize2048 || env.mod_size == envelope::kModSize4096) {
        const Msg size = env.mod_size == envelope::kModSize2048 ? k2048Bit : k4096Bit;
        std::snprintf(out, capacity, "%s%s", code_sign_decode_show_msgs(size), code_sign_decode_show_msgs(kRsa));
    } else {
        std::snprintf(out, capacity, "Unknown modulus size (0x%x)", static_cast<unsigned>(env.mod_size));
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid modulus size : 0x%x, expecting : 0x%x or 0x%x",
                       reporter, static_cast<unsigned>(env.mod_size), unsigned{envelope::kModSize2048},
                       unsigned{envelope::kModSize4096});
    }
}

void key_version_text(std::uint8_t key_version, char *out, std::size_t capacity) noexcept {
    // isalpha needs a value in the unsigned char range, which the parameter type guarantees. 0x41
    // gives "A" and a newline; 0x31, a digit, goes to the unknown text.
    if (std::isalpha(key_version)) {
        std::snprintf(out, capacity, "%c\n", key_version);
    } else {
        std::snprintf(out, capacity, "Unknown key version (0x%x)\n", static_cast<unsigned>(key_version));
    }
}

SignerNameParts split_signer_name(char *name_copy, bool present, const char *reporter) noexcept {
    SignerNameParts parts{not_present, not_present, not_present};
    if (!present) return parts;
    Tokenizer tokens(name_copy);
    // Each part is a "key=value" pair: the key is dropped, the value is the part.
    const auto pair = [&tokens](const char *value_delimiters) -> const char * {
        // Both cuts share one position, so a text without "=" is used up as the key and leaves no
        // value; the later parts then fail too, each with its own debug line.
        return tokens.next("=") != nullptr ? tokens.next(value_delimiters) : nullptr;
    };
    if (const char *value = pair(";")) {
        parts.common_name = value;
    } else {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Common Name", reporter);
    }
    if (const char *value = pair(";")) {
        parts.organization_unit = value;
    } else {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Organization Unit", reporter);
    }
    // The empty delimiter set runs to the end of the text, so this part keeps later separators:
    // "CN=a;OU=b;O=c;d" gives "a", "b" and "c;d".
    if (const char *value = pair("")) {
        parts.organization_name = value;
    } else {
        cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Error: %s( ) Invalid Organization Name", reporter);
    }
    return parts;
}

} // namespace cs
