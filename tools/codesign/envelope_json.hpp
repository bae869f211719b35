// The signer fields of a parsed envelope as a JSON object.
#pragma once

#include "output.hpp"

#include <codesign/envelope.h>

namespace cstool {

// Fields whose tag the envelope lacks are null. The signer name is also split into its common
// name, organisation unit and organisation name as the signer report splits it.
JsonObject envelope_json(const code_sign_envelope_ &env);

} // namespace cstool
