// SPDX-License-Identifier: Apache-2.0
// The number and debug-class arguments of the codesign tool.
#include "inputs.hpp"
#include "tool.hpp"

#include <codesign/diag.h>

#include <limits>

namespace cstool {
namespace {

struct DebugClass {
    std::string_view name;
    int mask;
};

// The upper bound of the numeric form below repeats the value of "all", and the error text repeats
// the names, so a new class means changing all three places.
constexpr DebugClass kDebugClasses[] = {
    {"key", CS_DEBUG_KEY},         {"envelope", CS_DEBUG_ENVELOPE}, {"errors", CS_DEBUG_ERRORS},
    {"verbose", CS_DEBUG_VERBOSE}, {"show", CS_DEBUG_SHOW_CMD},    {"revocation", CS_DEBUG_REVOCATION},
    {"all", 0x3F},
};

} // namespace

int parse_debug_classes(std::string_view text) {
    // A leading digit sends the whole text to parse_uint, so a number and names cannot be mixed:
    // "3,key" is refused there.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        return static_cast<int>(parse_uint(text, "--debug", 0, 0x3F));
    }
    int mask = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        // On the last item comma is npos, and substr then takes all that remains.
        const std::string_view item = text.substr(0, comma);
        bool known = false;
        for (const DebugClass &c : kDebugClasses) {
            if (c.name == item) {
                mask |= c.mask;
                known = true;
            }
        }
        // An empty item matches no name, so empty text, "key," and "key,,errors" are refused too.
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
    // The upper bound is the largest value of the result type, so the narrowing cast cannot change
    // the number.
    return static_cast<std::int32_t>(parse_uint(text, what, 0, std::numeric_limits<std::int32_t>::max()));
}

std::int32_t parse_envelope_size(std::string_view text) {
    return static_cast<std::int32_t>(parse_uint(text, "--size", 1, kMaxEnvelopeFile));
}

std::uint32_t parse_uint32(std::string_view text, std::string_view what) {
    return static_cast<std::uint32_t>(parse_uint(text, what, 0, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace cstool
