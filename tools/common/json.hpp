// SPDX-License-Identifier: Apache-2.0
// The JSON writer of the tools: values built as text, objects that keep their members in the
// order they were added, arrays.
//
// Strings: text that is valid UTF-8 is written as UTF-8, with only the quote, the backslash and
// the control characters below 0x20 escaped. Bytes that are not part of valid UTF-8 (a file name
// holds whatever bytes the file system allows) are written one by one as the escapes \udc80 to
// \udcff, the byte plus 0xdc00. No valid text ever produces these code points, so a reader gets
// the original bytes back exactly, for example with Python's
// json.loads(line)["path"].encode("utf-8", "surrogateescape").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cstool {

// A JSON value as text.
struct JsonValue {
    std::string text;
};

JsonValue json_string(std::string_view value);
JsonValue json_number(std::int64_t value);
JsonValue json_unsigned(std::uint64_t value);
JsonValue json_bool(bool value);
JsonValue json_null();
JsonValue json_optional_string(const std::optional<std::string> &value); // null when absent

// The JSON error of a failed run, as both tools give it: {"kind": KIND, "message": MESSAGE}.
JsonValue json_error(std::string_view kind, std::string_view message);

class JsonObject {
public:
    JsonObject &add(std::string_view key, JsonValue value);
    JsonObject &add(std::string_view key, const JsonObject &object);
    // Shorthands for the most common members.
    JsonObject &text(std::string_view key, std::string_view value) { return add(key, json_string(value)); }
    JsonObject &number(std::string_view key, std::int64_t value) { return add(key, json_number(value)); }
    // Adds the members of `other` after these.
    JsonObject &append(const JsonObject &other);
    [[nodiscard]] bool empty() const { return members_.empty(); }
    [[nodiscard]] JsonValue value() const;
    [[nodiscard]] std::string str() const { return value().text; }

private:
    std::vector<std::pair<std::string, std::string>> members_;
};

class JsonArray {
public:
    JsonArray &add(JsonValue value);
    JsonArray &add(const JsonObject &object) { return add(object.value()); }
    [[nodiscard]] JsonValue value() const;

private:
    std::vector<std::string> items_;
};

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4), or 0 when it does not
// start with one (no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text) noexcept;

} // namespace cstool
