#include "options.hpp"

#include <codesign/diag.h>

#include <charconv>
#include <limits>

namespace cstool {
namespace {

struct DebugClass {
    std::string_view name;
    int mask;
};

constexpr DebugClass kDebugClasses[] = {
    {"key", CS_DEBUG_KEY},         {"envelope", CS_DEBUG_ENVELOPE}, {"errors", CS_DEBUG_ERRORS},
    {"verbose", CS_DEBUG_VERBOSE}, {"show", CS_DEBUG_SHOW_CMD},    {"revocation", CS_DEBUG_REVOCATION},
    {"all", 0x3F},
};

// Splits "--name=value" into name and value.
bool split_inline_value(std::string_view arg, std::string_view &name, std::string_view &value) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string_view::npos) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

std::uint64_t parse_number(std::string_view text, std::string_view what, std::uint64_t max) {
    int base = 10;
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > max) {
        throw UsageError(std::string(what) + ": '" + std::string(text) + "' is not a number from 0 to " +
                         std::to_string(max));
    }
    return value;
}

} // namespace

std::optional<std::string> CommandArgs::get(std::string_view name) const {
    const auto it = values_.find(std::string(name));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

GlobalOptions parse_global_options(const std::vector<std::string> &args, std::vector<std::string> &rest) {
    GlobalOptions global;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string_view name = arg;
        std::string_view inline_value;
        const bool has_inline = arg.starts_with("--") && split_inline_value(arg, name, inline_value);
        // A value-taking global option: its value is inline or the next argument.
        auto value = [&]() -> std::string {
            if (has_inline) return std::string(inline_value);
            if (i + 1 >= args.size()) throw UsageError("option " + std::string(name) + " needs a value");
            return args[++i];
        };
        if (arg == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (name == "--device") {
            global.device = value();
        } else if (name == "--debug") {
            global.debug_mask |= parse_debug_classes(value());
        } else if (arg == "--verbose" || arg == "-v") {
            global.verbose = true;
        } else if (arg == "--json") {
            global.json = true;
        } else if (arg == "--software-keys") {
            global.software_keys = true;
        } else if (arg == "--help" || arg == "-h") {
            global.help = true;
        } else {
            rest.push_back(arg);
        }
    }
    return global;
}

CommandArgs parse_command_args(const std::vector<std::string> &args, const std::vector<OptionDef> &accepted) {
    CommandArgs parsed;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (options_done || !arg.starts_with("--") || arg.size() == 2) {
            if (!options_done && arg == "--") {
                options_done = true;
                continue;
            }
            if (!options_done && arg.size() > 1 && arg[0] == '-' && arg != "-") {
                throw UsageError("unknown option '" + arg + "'");
            }
            parsed.operands_.push_back(arg);
            continue;
        }
        std::string_view name = std::string_view(arg).substr(2);
        std::string_view inline_value;
        const bool has_inline = split_inline_value(name, name, inline_value);
        const OptionDef *option = nullptr;
        for (const OptionDef &s : accepted) {
            if (s.name == name) option = &s;
        }
        if (option == nullptr) throw UsageError("unknown option '--" + std::string(name) + "'");
        std::string value;
        if (option->takes_value) {
            if (has_inline) {
                value = inline_value;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                throw UsageError("option --" + std::string(name) + " needs a value");
            }
        } else if (has_inline) {
            throw UsageError("option --" + std::string(name) + " takes no value");
        }
        if (parsed.values_.count(std::string(name)) != 0) {
            throw UsageError("option --" + std::string(name) + " given twice");
        }
        parsed.values_[std::string(name)] = value;
    }
    return parsed;
}

int parse_debug_classes(std::string_view text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        return static_cast<int>(parse_number(text, "--debug", 0x3F));
    }
    int mask = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        bool known = false;
        for (const DebugClass &c : kDebugClasses) {
            if (c.name == item) {
                mask |= c.mask;
                known = true;
            }
        }
        if (!known) {
            throw UsageError("--debug: unknown class '" + std::string(item) +
                             "' (key, envelope, errors, verbose, show, revocation, all, or a mask)");
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return mask;
}

std::int32_t parse_int32(std::string_view text, std::string_view what) {
    return static_cast<std::int32_t>(parse_number(text, what, std::numeric_limits<std::int32_t>::max()));
}

std::uint32_t parse_uint32(std::string_view text, std::string_view what) {
    return static_cast<std::uint32_t>(parse_number(text, what, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace cstool
