/*
 * Builds JSON as text and moves standard output aside while a result is prepared. Values become
 * text as they are added, so JsonObject only joins finished pieces, and a nested object is a
 * snapshot taken at the add. StdoutToStderr swaps descriptor 1 itself, so restore has to run
 * before print_json, or the JSON goes to standard error as well.
 */
#include "output.hpp"

#include "options.hpp"

#include <cstdio>
#include <unistd.h>

namespace cstool {

JsonValue json_string(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : value) {
        // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and
        // index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return {out};
}

JsonValue json_number(std::int64_t value) { return {std::to_string(value)}; }
JsonValue json_bool(bool value) { return {value ? "true" : "false"}; }
JsonValue json_null() { return {"null"}; }

JsonObject &JsonObject::add(std::string_view key, JsonValue value) {
    // The key is stored already quoted and escaped. Keys are not compared, so adding one twice
    // writes it twice.
    members_.emplace_back(json_string(key).text, std::move(value.text));
    return *this;
}

JsonObject &JsonObject::add(std::string_view key, const JsonObject &object) { return add(key, object.value()); }

JsonValue JsonObject::value() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i != 0) out += ", ";
        out += members_[i].first;
        out += ": ";
        out += members_[i].second;
    }
    out += "}";
    return {out};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

StdoutToStderr::StdoutToStderr(bool active) {
    if (!active) return;
    // Text still in the stdio buffer belongs to the old target; unflushed, it would follow
    // descriptor 1 to standard error.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(saved_);
        // The destructor does not run when a constructor throws, so the copy is closed here, and
        // -1 leads to the same throw as a failed dup.
        saved_ = -1;
    }
    if (saved_ < 0) {
        // The library's text would land in the JSON result.
        throw ToolError("cannot move the library's output to standard error");
    }
}

void StdoutToStderr::restore() {
    if (saved_ < 0) return;
    // Pushes out what was buffered during the switch while descriptor 1 still leads to standard
    // error.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
}

void print_json(const JsonObject &object) {
    std::fflush(stdout);
    const std::string text = object.str() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

} // namespace cstool
