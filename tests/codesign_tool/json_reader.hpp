// SPDX-License-Identifier: Apache-2.0
// A small JSON reader for checking the tool's --json output: a value tree, and a parse that
// fails (throws) on anything that is not exactly one valid JSON value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tooltest {

// One node of the tree. The kind tells which of the other fields holds the value; the rest keep
// their defaults. The accessors throw on a wrong kind instead of converting, so a test that
// expects a number cannot pass on a string or a missing member.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    [[nodiscard]] bool is_null() const { return kind == Kind::Null; }
    // The member `key` of an object; throws when this is not an object or has no such member.
    [[nodiscard]] const Json &operator[](const std::string &key) const {
        if (kind != Kind::Object) throw std::runtime_error("not an object, looking for " + key);
        const auto it = members.find(key);
        if (it == members.end()) throw std::runtime_error("no member " + key);
        return it->second;
    }
    [[nodiscard]] const std::string &str() const {
        if (kind != Kind::String) throw std::runtime_error("not a string");
        return text;
    }
    [[nodiscard]] std::int64_t integer() const {
        if (kind != Kind::Number) throw std::runtime_error("not a number");
        // Numbers are held as double, so integers are exact up to 2^53; beyond that, neighbours
        // can merge.
        return static_cast<std::int64_t>(number);
    }
};

// A recursive descent over one cursor, pos_, which only moves forward. An object is good for one
// parse, and the text must outlive it, since only a view is kept.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : s_(text) {}
    Json parse_document() {
        Json v = value();
        space();
        // For "{} x" the value ends at 2, the blank is skipped, and the parse fails at 3 because
        // the text has 4 characters.
        if (pos_ != s_.size()) fail("text after the value");
        return v;
    }

private:
    // Reports the cursor, which can be one past the offending character where that was already
    // consumed. It never returns, so callers need no code after it.
    [[noreturn]] void fail(const std::string &what) const {
        throw std::runtime_error("invalid JSON at " + std::to_string(pos_) + ": " + what);
    }
    void space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) ++pos_;
    }
    // Blanks are skipped even when the character does not match, so after false the cursor stands
    // on the next token or at the end.
    bool take(char c) {
        space();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c)) fail(std::string("expected ") + c);
    }
    // Does not look at what follows: "truex" matches "true", and the x is then refused by whoever
    // expects a comma, a closing bracket or the end.
    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    Json value() {
        space();
        if (pos_ >= s_.size()) fail("no value");
        Json v;
        const char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            v.kind = Json::Kind::Object;
            // The empty object is settled before the loop, so inside it a member must follow each
            // comma: {"a":1,} fails when the key is read at the closing brace.
            if (take('}')) return v;
            do {
                space();
                const std::string key = string();
                expect(':');
                // The value is parsed, nested ones through recursion, before the insertion. A
                // repeated key is an error, as emplace would otherwise silently keep the first
                // value.
                if (!v.members.emplace(key, value()).second) fail("duplicate member " + key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++pos_;
            v.kind = Json::Kind::Array;
            if (take(']')) return v;
            do {
                v.items.push_back(value());
            } while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = Json::Kind::String;
            v.text = string();
        } else if (word("true")) {
            v.kind = Json::Kind::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.kind = Json::Kind::Bool;
        } else if (word("null")) {
            v.kind = Json::Kind::Null;
        } else {
            // Whatever starts no other kind lands here, so a stray letter, or the bracket after
            // the comma in [1,], ends as "bad number".
            v.kind = Json::Kind::Number;
            v.number = number();
        }
        return v;
    }
    // Reads an optional minus and digits only. Of 1.5 it takes the 1, and the caller then fails on
    // the point. 0 and -0 pass, 007 is refused.
    double number() {
        const std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == digits) fail("bad number");
        if (s_[digits] == '0' && pos_ - digits > 1) fail("leading zero");
        return std::stod(std::string(s_.substr(start, pos_ - start)));
    }
    std::string string() {
        if (pos_ >= s_.size() || s_[pos_] != '"') fail("expected a string");
        ++pos_;
        std::string out;
        while (true) {
            if (pos_ >= s_.size()) fail("unterminated string");
            // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
            // negative and be taken for control characters by the test below.
            const auto c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (pos_ >= s_.size()) fail("bad escape");
            const char e = s_[pos_++];
            // Kept apart from the tool's JSON writer (tools/common/json.cpp), which escapes where
            // this undoes escapes: the tests read the tool's output with a reader of their own, so
            // a fault in the writer is not mirrored here.
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (pos_ + 4 > s_.size()) fail("bad \\u escape");
                const unsigned code = static_cast<unsigned>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16));
                pos_ += 4;
                // One escape yields one byte: code 001f gives 0x1F, while 0100 no longer fits and
                // throws.
                if (code > 0xFF) fail("only \\u00XX is expected here");
                out += static_cast<char>(code);
                break;
            }
            default: fail("bad escape");
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

// The tree holds its own copies of the strings, so it stays valid after the text is gone.
inline Json parse_json(std::string_view text) { return JsonParser(text).parse_document(); }

} // namespace tooltest
