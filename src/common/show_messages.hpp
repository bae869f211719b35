// SPDX-License-Identifier: Apache-2.0
// Index names of the show-message table (show_messages.def), and the lookup by name.
#pragma once

#include <codesign/status.h>

#include <cstdint>

namespace cs::show {

enum Msg : std::uint32_t {
#define CS_SHOW_MSG(index, name, text) name = index,
#include "common/show_messages.def"
#undef CS_SHOW_MSG
};

inline const char *label(Msg index) noexcept { return code_sign_decode_show_msgs(index); }

} // namespace cs::show
