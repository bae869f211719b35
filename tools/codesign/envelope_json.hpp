// The signer fields of a parsed envelope as a JSON object.
#pragma once

#include "tools/common/json.hpp"

#include <codesign/envelope.h>

namespace cstool {

// Fields whose tag the envelope lacks are null. The signer name is also split into its common
// name, organisation unit and organisation name as the signer report splits it. Sizes are given
// as their codes and in bits: modulus_size 0 is modulus_bits 2048.
JsonObject envelope_json(const code_sign_envelope_ &env);

} // namespace cstool
