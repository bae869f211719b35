// SPDX-License-Identifier: Apache-2.0
// The signer fields of a parsed envelope as a JSON object, and what a verification found.
#pragma once

#include "tools/common/json.hpp"

#include <codesign/commands.h>
#include <codesign/envelope.h>

namespace cstool {

// Fields whose tag the envelope lacks are null. The signer name is also split into its common
// name, organisation unit and organisation name as the signer report splits it. Sizes are given
// as their codes and in bits: modulus_size 0 is modulus_bits 2048.
JsonObject envelope_json(const code_sign_envelope_ &env);

// What was verified, as the verification itself parsed and hashed it, added to json: the
// envelope's place, its signer fields and the digest (each null when the verification did not
// get that far).
void add_findings(const cs_package_findings &findings, JsonObject &json);

} // namespace cstool
