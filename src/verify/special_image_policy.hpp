// SPDX-License-Identifier: Apache-2.0
// Whether an image signed with a special key may go on, asked of the platform on every
// verification.
#pragma once

#include <codesign/envelope.h>

#include <cstdint>

namespace cs::verify {

enum class SpecialImage {
    Allowed,   // not a special key, or the device loads special images
    Refused,   // special key in a boot scenario: status 21 (already reported)
    NoticeDue, // special key outside a boot scenario: report status 20 after a success
};

// reporter prefixes the debug lines (the entry point's name); name is the object in the
// operator report (null: "software").
SpecialImage special_image_policy(const code_sign_envelope_ &env, std::uint32_t operation_type, const char *reporter,
                                  const char *name);

// The notice for a special image that verified outside a boot scenario.
void report_special_image_notice(SpecialImage decision, const char *name);

} // namespace cs::verify
