#include "report.hpp"

namespace cssign {

std::string hash_layout(std::span<const uint8_t> bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += to_hex(bytes.subspan(i, 1));
        if (i % 16 == 15) out += "\n" + std::string(22, ' ');
    }
    return out;
}

std::string computed_hash_line(std::span<const uint8_t> digest) {
    return "Computed Hash   SHA2: " + hash_layout(digest) + "\n";
}

JsonObject &JsonObject::number(const std::string &key, uint64_t value) {
    fields_.emplace_back(key, std::to_string(value));
    return *this;
}

JsonObject &JsonObject::number_or_null(const std::string &key, std::optional<uint64_t> value) {
    fields_.emplace_back(key, value ? std::to_string(*value) : "null");
    return *this;
}

JsonObject &JsonObject::text(const std::string &key, const std::string &value) {
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static constexpr char digits[] = "0123456789abcdef";
            quoted += "\\u00";
            quoted += digits[(c >> 4) & 15];
            quoted += digits[c & 15];
        } else {
            quoted += c;
        }
    }
    fields_.emplace_back(key, quoted + "\"");
    return *this;
}

std::string JsonObject::str() const {
    std::string out = "{";
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + fields_[i].first + "\": " + fields_[i].second;
    }
    return out + "}";
}

} // namespace cssign
