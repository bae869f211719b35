// SPDX-License-Identifier: Apache-2.0
// The texts of a signer block, computed from a parsed envelope. The software authenticity
// reports and the boot-up record print the same texts.
#pragma once

#include <codesign/envelope.h>

#include <cstddef>
#include <cstdint>

#include "envelope/envelope_format.hpp"

namespace cs {

using cs::envelope::has_tag;

// Each writes the value text of its line into out (cut to capacity). Where a value is invalid,
// a show-command debug line naming reporter is written as well.
void key_type_text(const code_sign_envelope_ &env, char *out, std::size_t capacity) noexcept;
void hash_algorithm_text(const code_sign_envelope_ &env, const char *reporter, char *out,
                         std::size_t capacity) noexcept;
void signature_algorithm_text(const code_sign_envelope_ &env, const char *reporter, char *out,
                              std::size_t capacity) noexcept;
// "%c\n" for a letter, else "Unknown key version (0x%x)\n".
void key_version_text(std::uint8_t key_version, char *out, std::size_t capacity) noexcept;

// The three parts of a signer name "key=common name;key=unit;key=organisation".
struct SignerNameParts {
    const char *common_name;
    const char *organization_unit;
    const char *organization_name;
};
// Splits name_copy in place as the standard tokenizer does: "=" (the key), ";" (common name),
// "=", ";" (unit), "=", then the rest (organisation). A part that is missing, and every part
// when present is false, is "Not present"; each missing part writes its debug line.
SignerNameParts split_signer_name(char *name_copy, bool present, const char *reporter) noexcept;

} // namespace cs
