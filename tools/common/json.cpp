// SPDX-License-Identifier: Apache-2.0
#include "tools/common/json.hpp"

namespace cstool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_escape(std::string &out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 15];
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

std::size_t utf8_sequence_length(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    // Just the second byte has a range that depends on the first; later bytes are checked by
    // continuation(). E0 80 80 fails because 80 is below A0.
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;  // no overlong three-byte forms
        if (b0 == 0xED) high = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;  // no overlong four-byte forms
        if (b0 == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        // Stray continuation bytes (80 to BF), C0 and C1, which could start just overlong forms,
        // and F5 to FF.
        return 0;
    }
    // Must precede the reads below: a sequence cut off by the end of the text is invalid.
    if (text.size() < length) return 0;
    const auto b1 = static_cast<unsigned char>(text[1]);
    if (b1 < low || b1 > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(static_cast<unsigned char>(text[i]))) return 0;
    }
    return length;
}

JsonValue json_string(std::string_view value) {
    std::string out = "\"";
    out.reserve(value.size() + 2);
    std::size_t i = 0;
    while (i < value.size()) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(value.substr(i));
            if (n == 0) {
                append_escape(out, 0xDC00u + c); // a byte outside valid UTF-8, kept exactly
                ++i;
            } else {
                out.append(value.substr(i, n));
                i += n;
            }
            continue;
        }
        // The writer's escape table; the tests read the output back with their own reader (the
        // inverse table), kept apart on purpose so that a fault here is not mirrored there.
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                append_escape(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return {out};
}

JsonValue json_number(std::int64_t value) { return {std::to_string(value)}; }
JsonValue json_unsigned(std::uint64_t value) { return {std::to_string(value)}; }
JsonValue json_bool(bool value) { return {value ? "true" : "false"}; }
JsonValue json_null() { return {"null"}; }
JsonValue json_optional_string(const std::optional<std::string> &value) {
    return value ? json_string(*value) : json_null();
}

// The key is quoted and escaped here, but the value's text is taken as it stands and must already
// be valid JSON. Keys are not compared, so adding one twice writes it twice.
JsonObject &JsonObject::add(std::string_view key, JsonValue value) {
    members_.emplace_back(json_string(key).text, std::move(value.text));
    return *this;
}

// Takes a snapshot: members added to `object` later do not appear here.
JsonObject &JsonObject::add(std::string_view key, const JsonObject &object) { return add(key, object.value()); }

JsonObject &JsonObject::append(const JsonObject &other) {
    members_.insert(members_.end(), other.members_.begin(), other.members_.end());
    return *this;
}

// Adds no line breaks of its own: two members give {"a": 1, "b": 2}, none gives {}.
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

JsonArray &JsonArray::add(JsonValue value) {
    items_.push_back(std::move(value.text));
    return *this;
}

JsonValue JsonArray::value() const {
    std::string out = "[";
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i != 0) out += ", ";
        out += items_[i];
    }
    out += "]";
    return {out};
}

JsonValue json_error(std::string_view kind, std::string_view message) {
    return JsonObject().add("kind", json_string(kind)).add("message", json_string(message)).value();
}

} // namespace cstool
