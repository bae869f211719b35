// SPDX-License-Identifier: Apache-2.0
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include "bytes.hpp"

#include <string>

namespace cssign {

std::string base64_encode(std::span<const uint8_t> data);

} // namespace cssign
