// Output helpers of the codesign tool: a JSON object writer, hexadecimal text, and the switch that
// keeps the library's report text off standard output while a JSON result is prepared.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cstool {

// A JSON value as text.
struct JsonValue {
    std::string text;
};

JsonValue json_string(std::string_view value); // bytes above 0x7F are written as \u00XX
JsonValue json_number(std::int64_t value);
JsonValue json_bool(bool value);
JsonValue json_null();

// Members in insertion order.
class JsonObject {
public:
    JsonObject &add(std::string_view key, JsonValue value);
    JsonObject &add(std::string_view key, const JsonObject &object);
    [[nodiscard]] JsonValue value() const;
    [[nodiscard]] std::string str() const { return value().text; }

private:
    std::vector<std::pair<std::string, std::string>> members_;
};

std::string hex(std::span<const std::uint8_t> bytes);

// While it lives, whatever is written to standard output (stdio and descriptor 1) goes to
// standard error instead; the original output comes back when it ends.
class StdoutToStderr {
public:
    explicit StdoutToStderr(bool active);
    ~StdoutToStderr() { restore(); }
    // Gives standard output back now (again later does nothing).
    void restore();
    StdoutToStderr(const StdoutToStderr &) = delete;
    StdoutToStderr &operator=(const StdoutToStderr &) = delete;

private:
    int saved_ = -1;
};

// Prints the object on standard output as one line.
void print_json(const JsonObject &object);

} // namespace cstool
