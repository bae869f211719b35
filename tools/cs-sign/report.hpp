// What the signing commands print: the digest in the verifier's layout and a one-line JSON
// object for scripts and tests.
#pragma once

#include "bytes.hpp"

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

// A flat JSON object built field by field, in insertion order.
class JsonObject {
public:
    JsonObject &number(const std::string &key, uint64_t value);
    JsonObject &number_or_null(const std::string &key, std::optional<uint64_t> value);
    JsonObject &text(const std::string &key, const std::string &value);
    [[nodiscard]] std::string str() const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

} // namespace cssign
