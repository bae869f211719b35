// SPDX-License-Identifier: Apache-2.0
// What the signing commands print: the digest in the verifier's layout, and the numbers of the
// one-line JSON objects for scripts and tests.
#pragma once

#include "bytes.hpp"
#include "tools/common/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cssign {

// Bytes as "%02x" digits; after every 16th byte a newline and 22 blanks, so continuation lines
// line up under a 22-character label.
std::string hash_layout(std::span<const uint8_t> bytes);

// "Computed Hash   SHA2: " + hash_layout(digest) + "\n".
std::string computed_hash_line(std::span<const uint8_t> digest);

// Numbers of the JSON summaries (written with the tools' common JSON writer): a count, or null
// when it is absent.
inline cstool::JsonValue json_count(uint64_t value) { return cstool::json_unsigned(value); }
inline cstool::JsonValue json_count(std::optional<uint64_t> value) {
    return value ? cstool::json_unsigned(*value) : cstool::json_null();
}

} // namespace cssign
