/*
 * Parses a subcommand's arguments against its CommandDef and prints help from the same table.
 * parse_command_line checks names, values and repetition and fills a ParsedArgs; the accessors
 * then read the stored strings, and numbers are converted by parse_uint when asked for. So a
 * malformed number is reported when it is fetched, not during parsing. Bad input is thrown as
 * UsageError.
 */
#include "cli.hpp"

#include "errors.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace cssign {

namespace {

// The pointer refers into def.options, so it is valid while `def` lives and its options are
// unchanged.
const OptionDef *find_option(const CommandDef &def, std::string_view name) {
    auto it = std::find_if(def.options.begin(), def.options.end(),
                           [&](const OptionDef &o) { return o.name == name; });
    return it == def.options.end() ? nullptr : &*it;
}

constexpr size_t kHelpWidth = 100;

// Breaks `text` into lines of at most `width` characters at blanks; continuation lines start
// with `indent`.
std::string wrap(const std::string &text, size_t width, const std::string &indent) {
    std::string out, line;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        // The 1 is the joining blank. At width 5, "aa bb" fits exactly and "cc" moves to the next
        // line. A word longer than the width is not split but gets a line to itself. The indent is
        // not counted, so the caller subtracts it from `width`.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

} // namespace

// Accepts decimal, or hexadecimal after 0x: "0x10" is 16. Both bounds are inclusive.
uint64_t parse_uint(std::string_view text, std::string_view what, uint64_t min, uint64_t max) {
    std::string_view digits = text;
    int base = 10;
    // A bare "0x" is too short to count as a prefix; it is read as decimal, stops at the x and is
    // refused below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character it cannot use, so `end` must be checked to refuse
    // "12k". It takes no sign or leading blank for an unsigned value, and a number beyond 64 bits
    // sets `ec`.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number");
    if (value < min || value > max)
        throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range (" +
                         std::to_string(min) + " to " + std::to_string(max) + ")");
    return value;
}

bool ParsedArgs::has(std::string_view name) const { return values_.find(name) != values_.end(); }

// The last value wins when an option was repeated; all() returns the whole list in order.
std::optional<std::string> ParsedArgs::get(std::string_view name) const {
    auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::string ParsedArgs::require(std::string_view name) const {
    auto value = get(name);
    if (!value) throw UsageError("missing required option --" + std::string(name));
    return *value;
}

std::vector<std::string> ParsedArgs::all(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// An absent option gives nothing, but one that is present with a bad value throws, so an error is
// not mistaken for absence.
std::optional<uint64_t> ParsedArgs::get_uint(std::string_view name, uint64_t min, uint64_t max) const {
    auto value = get(name);
    if (!value) return std::nullopt;
    return parse_uint(*value, "--" + std::string(name), min, max);
}

// The fallback is returned as it is, without a range check.
uint64_t ParsedArgs::get_uint_or(std::string_view name, uint64_t fallback, uint64_t min, uint64_t max) const {
    return get_uint(name, min, max).value_or(fallback);
}

ParsedArgs parse_command_line(const CommandDef &def, const std::vector<std::string> &args) {
    ParsedArgs parsed;
    bool options_done = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Positional arguments: what follows "--", words without a leading "--", and a lone "-". A
        // single-dash word such as "-x" also lands here and is refused unless options have ended.
        if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "-") {
            if (arg.size() > 1 && arg[0] == '-' && arg != "-" && !options_done)
                throw UsageError("unknown option '" + arg + "'");
            // An empty `positional` means that the command takes none. How many were given is not
            // checked here.
            if (def.positional.empty()) throw UsageError("unexpected argument '" + arg + "'");
            parsed.positionals_.push_back(arg);
            continue;
        }
        // Just the first "--" is dropped; a later one is an ordinary argument.
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inline_value;
        // Splits at the first '=', so "--key=a=b" has the value "a=b". In "--key=" the value is
        // present but empty, and the next argument is not consumed.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name.resize(eq);
        }
        // Handled before the table lookup, so commands need not declare it. Parsing goes on, and a
        // later error still throws.
        if (name == "help") {
            parsed.help_ = true;
            continue;
        }
        const OptionDef *option = find_option(def, name);
        if (option == nullptr) throw UsageError("unknown option '--" + name + "'");
        std::string value;
        // An empty metavar marks a flag without a value.
        if (option->metavar.empty()) {
            if (inline_value) throw UsageError("option --" + name + " takes no value");
        } else if (inline_value) {
            value = *inline_value;
        } else {
            if (i + 1 >= args.size()) throw UsageError("option --" + name + " needs a value (" + option->metavar + ")");
            // The next argument is taken whatever it looks like, even if it starts with "--".
            value = args[++i];
        }
        // A flag stores an empty string, so its slot is no longer empty; that makes has() true and
        // lets a second use be noticed.
        auto &slot = parsed.values_[name];
        if (!slot.empty() && !option->repeatable) throw UsageError("option --" + name + " given more than once");
        slot.push_back(value);
    }
    return parsed;
}

std::string help_text(const CommandDef &def) {
    std::ostringstream out;
    out << "Usage: cs-sign " << def.name << ' ' << def.synopsis << "\n\n" << def.description << "\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto &o : def.options) {
        std::string left = "--" + o.name + (o.metavar.empty() ? "" : " " + o.metavar);
        rows.emplace_back(left, o.help + (o.repeatable ? " (repeatable)" : ""));
    }
    rows.emplace_back("--help", "show this help and exit");
    size_t width = 0;
    for (const auto &r : rows) width = std::max(width, r.first.size());
    // Caps the left column so that one long option does not squeeze the help text of the others.
    width = std::min<size_t>(width, 30);
    if (!def.positional.empty())
        out << "\nArguments:\n  " << def.positional << "\n      " << def.positional_help << "\n";
    out << "\nOptions:\n";
    // Two leading blanks, the column and a gap of two. At width 30 the help starts after 34
    // characters and has 66 left of 100.
    const std::string indent(width + 4, ' ');
    for (const auto &[left, help] : rows) {
        out << "  " << left;
        // An option too long for the column gets its own line, with its help starting on the next.
        if (left.size() > width)
            out << "\n" << indent;
        else
            out << std::string(width - left.size() + 2, ' ');
        out << wrap(help, kHelpWidth - indent.size(), indent) << "\n";
    }
    return out.str();
}

} // namespace cssign
