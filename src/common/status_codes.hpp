// SPDX-License-Identifier: Apache-2.0
// Named status codes for the library's own code, one per row of status_codes.def.
#pragma once

#include <codesign/status.h>

namespace cs::status {

#define CS_STATUS(number, name, text) inline constexpr cs_status name = number;
#include "common/status_codes.def"
#undef CS_STATUS

static_assert(kTrustAnchorFailure + 1 == CS_STATUS_COUNT);

} // namespace cs::status
