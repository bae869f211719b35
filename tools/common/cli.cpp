// SPDX-License-Identifier: Apache-2.0
#include "tools/common/cli.hpp"

#include <algorithm>
#include <charconv>

namespace cstool {
namespace {

constexpr std::size_t kHelpWidth = 100;
// Caps the left column so that one long option does not squeeze the help text of all the others.
constexpr std::size_t kMaxLeftColumn = 30;

// The result points into the caller's vector and is valid only while that vector is unchanged.
const OptionDef *find_long(const std::vector<OptionDef> &options, std::string_view name) {
    const auto it = std::find_if(options.begin(), options.end(), [&](const OptionDef &o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

const OptionDef *find_short(const std::vector<OptionDef> &options, char letter) {
    const auto it =
        std::find_if(options.begin(), options.end(), [&](const OptionDef &o) { return o.short_name == letter; });
    return it == options.end() ? nullptr : &*it;
}

// One option spelling on the line: "--name", "--name=value" or "-x".
struct Spelling {
    // Null when the argument matches no table entry; inline_value may be set even then.
    const OptionDef *option = nullptr;
    std::optional<std::string> inline_value;
};

Spelling recognise(const std::vector<OptionDef> &options, const std::string &arg) {
    Spelling s;
    // The size test leaves a bare "--" unrecognised, so the callers can treat it as the end of the
    // options.
    if (arg.size() > 2 && arg.starts_with("--")) {
        std::string_view name = std::string_view(arg).substr(2);
        // Splits at the first "=", so "--name=a=b" has the value "a=b", and "--name=" has an empty
        // value rather than a missing one.
        if (const std::size_t eq = name.find('='); eq != std::string_view::npos) {
            s.inline_value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        s.option = find_long(options, name);
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
        // Exactly two characters: "-xVALUE" and "-x=VALUE" are not recognised, and a short option
        // takes its value from the next argument.
        s.option = find_short(options, arg[1]);
    }
    return s;
}

// Stores one occurrence of an option, taking its value inline or from the next argument.
void store(std::map<std::string, std::vector<std::string>, std::less<>> &values, const Spelling &s,
           const std::vector<std::string> &args, std::size_t &i) {
    const OptionDef &option = *s.option;
    std::string value;
    // A flag is stored with an empty string as its value; the entry in the map is what has() looks
    // for.
    if (option.metavar.empty()) {
        if (s.inline_value) throw UsageError("option --" + option.name + " takes no value");
    } else if (s.inline_value) {
        value = *s.inline_value;
    } else {
        if (i + 1 >= args.size()) throw UsageError("option --" + option.name + " needs a value (" + option.metavar + ")");
        // Moves the caller's loop index past the value. The value is taken as it stands, even if
        // it starts with "-".
        value = args[++i];
    }
    auto &slot = values[option.name];
    // Keeps at most one value for an option that is not repeatable, so get() and all() can differ
    // only for repeatable ones.
    if (!slot.empty() && !option.repeatable) throw UsageError("option --" + option.name + " given more than once");
    slot.push_back(std::move(value));
}

bool is_help(const std::string &arg) { return arg == "--help" || arg == "-h"; }

// Looks like an option: "-x" or "--name", but not "-" (standard input) and not a negative number.
bool looks_like_option(const std::string &arg) {
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

std::string left_column(const OptionDef &o) {
    std::string left = o.short_name != 0 ? std::string("-") + o.short_name + ", " : "";
    left += "--" + o.name;
    if (!o.metavar.empty()) left += " " + o.metavar;
    return left;
}

std::string rows(const std::vector<std::pair<std::string, std::string>> &table) {
    std::size_t width = 0;
    for (const auto &row : table) width = std::max(width, row.first.size());
    width = std::min(width, kMaxLeftColumn);
    // Two blanks before the left column and two after it make the 4, so wrapped help lines start
    // right under the first one.
    const std::string indent(width + 4, ' ');
    std::string out;
    for (const auto &[left, help] : table) {
        out += "  " + left;
        // A left part above the cap gets a line of its own, and its help starts on the next line
        // at the common indent.
        if (left.size() > width) {
            out += "\n" + indent;
        } else {
            out += std::string(width - left.size() + 2, ' ');
        }
        // wrap does not count the indent in its width, so it is subtracted here: with a left
        // column of 30 the indent is 34 and the help gets 66 characters.
        out += wrap(help, kHelpWidth - indent.size(), indent) + "\n";
    }
    return out;
}

// The edit distance (insertions, deletions, substitutions) between two words.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The only candidate for which `fits` holds, or nothing.
template <typename Fits>
std::optional<std::string> only(const std::vector<std::string> &candidates, Fits fits) {
    std::optional<std::string> found;
    for (const std::string &c : candidates) {
        if (!fits(c) || c == found) continue;
        if (found) return std::nullopt;
        found = c;
    }
    return found;
}

} // namespace

std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string> &candidates) {
    // Leading dashes are spelling, not the word: "--dev" is three characters long.
    const std::size_t dashes = std::min(word.find_first_not_of('-'), word.size());
    const std::size_t length = word.size() - dashes;
    if (length == 0) return std::nullopt;
    const std::size_t allowed = length <= 5 ? 1 : 2;
    std::size_t best = allowed + 1;
    for (const std::string &c : candidates) best = std::min(best, edit_distance(word, c));
    if (best <= allowed) return only(candidates, [&](const std::string &c) { return edit_distance(word, c) == best; });
    if (length < 3) return std::nullopt;
    return only(candidates, [&](const std::string &c) { return c.starts_with(word); });
}

std::string did_you_mean(std::string_view word, const std::vector<std::string> &candidates) {
    const std::optional<std::string> near = nearest_name(word, candidates);
    return near ? " (did you mean " + *near + "?)" : "";
}

std::vector<std::string> option_spellings(const std::vector<OptionDef> &options) {
    std::vector<std::string> spellings;
    for (const OptionDef &o : options) spellings.push_back("--" + o.name);
    return spellings;
}

uint64_t parse_uint(std::string_view text, std::string_view what, uint64_t min, uint64_t max) {
    std::string_view digits = text;
    int base = 10;
    // "0x" alone is too short for the prefix and is read as decimal, where the "x" left over makes
    // it fail.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first character that is no digit, so the end is compared to refuse
    // "12ab". It takes no sign or leading blank for an unsigned type, so "-1" and " 5" fail too.
    const bool number = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
    if (!number || value < min || value > max) {
        // An overflow leaves number false, so the error code is tested as well:
        // "99999999999999999999" gets the range note, "12ab" does not.
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number from " +
                         std::to_string(min) + " to " + std::to_string(max) +
                         (number || ec == std::errc::result_out_of_range ? " (out of range)" : ""));
    }
    return value;
}

bool ParsedArgs::has(std::string_view name) const { return values_.find(name) != values_.end(); }

std::optional<std::string> ParsedArgs::get(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
}

std::string ParsedArgs::require(std::string_view name) const {
    auto value = get(name);
    // Only absence counts as missing; an empty value from "--name=" is returned.
    if (!value) throw UsageError("missing required option --" + std::string(name));
    return *value;
}

std::vector<std::string> ParsedArgs::all(std::string_view name) const {
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<uint64_t> ParsedArgs::get_uint(std::string_view name, uint64_t min, uint64_t max) const {
    const auto value = get(name);
    // Only an absent option gives nullopt; a malformed or out-of-range value throws from
    // parse_uint.
    if (!value) return std::nullopt;
    return parse_uint(*value, "--" + std::string(name), min, max);
}

uint64_t ParsedArgs::get_uint_or(std::string_view name, uint64_t fallback, uint64_t min, uint64_t max) const {
    // The fallback is not checked against min and max, so it may lie outside them.
    return get_uint(name, min, max).value_or(fallback);
}

ParsedArgs parse_command_line(const CommandDef &def, const std::vector<std::string> &args,
                              const std::vector<OptionDef> &also_known) {
    ParsedArgs parsed;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!options_done && is_help(arg)) {
            parsed.help_ = true;
            continue;
        }
        if (!options_done && looks_like_option(arg)) {
            const Spelling s = recognise(def.options, arg);
            if (s.option == nullptr) {
                const std::string spelled = arg.substr(0, arg.starts_with("--") ? arg.find('=') : std::string::npos);
                std::vector<std::string> known = option_spellings(def.options);
                const std::vector<std::string> more = option_spellings(also_known);
                known.insert(known.end(), more.begin(), more.end());
                known.emplace_back("--help");
                throw UsageError("unknown option '" + spelled + "'" + did_you_mean(spelled, known));
            }
            store(parsed.values_, s, args, i);
            continue;
        }
        if (def.positional.empty()) throw UsageError("unexpected argument '" + arg + "'");
        parsed.positionals_.push_back(arg);
    }
    return parsed;
}

ParsedArgs take_options_anywhere(const std::vector<OptionDef> &options, const std::vector<std::string> &args,
                                 std::vector<std::string> &rest) {
    ParsedArgs parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            // Copies the "--" along with what follows, so a later parse of rest also stops looking
            // for options there.
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        const Spelling s = recognise(options, arg);
        if (s.option == nullptr) {
            // Whether an unknown option takes a value cannot be told here, so the argument after
            // it is judged on its own.
            rest.push_back(arg);
            continue;
        }
        store(parsed.values_, s, args, i);
    }
    return parsed;
}

bool option_on_line(const std::vector<std::string> &args, std::string_view option) {
    for (const std::string &arg : args) {
        if (arg == "--") return false;
        if (arg == option) return true;
    }
    return false;
}

std::string wrap(std::string_view text, std::size_t width, std::string_view indent) {
    std::string out;
    std::size_t line_start = 0;
    while (true) {
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        const std::string_view line = text.substr(line_start, line_end - line_start);
        // A line's own leading blanks also start its continuation lines.
        const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
        std::string current(lead, ' ');
        std::size_t pos = lead;
        while (pos < line.size()) {
            const std::size_t word_start = line.find_first_not_of(' ', pos);
            if (word_start == std::string_view::npos) break;
            const std::size_t word_end = std::min(line.find(' ', word_start), line.size());
            const std::string_view word = line.substr(word_start, word_end - word_start);
            // With width 10, "aaaa bbbb" is 9 characters and stays together, while adding "cc"
            // would make 12 and starts a new line. The first test lets a word longer than the
            // width stand alone instead of putting an empty line before it.
            if (current.size() > lead && current.size() + 1 + word.size() > width) {
                out += current + "\n" + std::string(indent);
                current.assign(lead, ' ');
            }
            // One blank joins the words whatever the input had, so runs of blanks inside a line
            // shrink to one.
            current += (current.size() == lead ? "" : " ") + std::string(word);
            pos = word_end;
        }
        out += current;
        // The end of the text is tested after the line is written, so empty text passes through
        // once and gives an empty result.
        if (line_end == text.size()) break;
        out += "\n" + std::string(indent);
        line_start = line_end + 1;
    }
    return out;
}

std::string option_rows(const std::vector<OptionDef> &options) {
    std::vector<std::pair<std::string, std::string>> table;
    for (const OptionDef &o : options) table.emplace_back(left_column(o), o.help + (o.repeatable ? " (repeatable)" : ""));
    return rows(table);
}

std::string command_rows(const std::vector<std::pair<std::string, std::string>> &commands) { return rows(commands); }

std::string help_text(std::string_view program, const CommandDef &def) {
    std::string out;
    std::string_view forms = def.synopsis;
    bool first = true;
    while (true) {
        const std::size_t nl = forms.find('\n');
        // The seven blanks match the length of "Usage: ", which lines up the further forms. An
        // empty synopsis still gives one usage line.
        out += std::string(first ? "Usage: " : "       ") + std::string(program) + " " + def.name;
        const std::string_view form = forms.substr(0, nl);
        if (!form.empty()) out += " " + std::string(form);
        out += "\n";
        first = false;
        if (nl == std::string_view::npos) break;
        forms.remove_prefix(nl + 1);
    }
    out += "\n" + wrap(def.description, kHelpWidth) + "\n";
    if (!def.positional.empty()) {
        out += "\nArguments:\n  " + def.positional + "\n      " + wrap(def.positional_help, kHelpWidth - 6, "      ") + "\n";
    }
    std::vector<OptionDef> options = def.options;
    // The parser handles help outside the table, so its row is added to a copy and def stays as it
    // is.
    options.push_back({"help", "", "show this help and exit", false, 'h'});
    out += "\nOptions:\n" + option_rows(options);
    if (!def.examples.empty()) {
        out += "\nExamples:\n";
        for (const std::string &example : def.examples) out += "  " + example + "\n";
    }
    if (!def.exit_status.empty()) out += "\n" + wrap("Exit status: " + def.exit_status, kHelpWidth) + "\n";
    return out;
}

} // namespace cstool
