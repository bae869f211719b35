// SPDX-License-Identifier: Apache-2.0
// Leveled debug output, the trace printer, operator error reports and the digest printers.
#include <codesign/diag.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Formats diagnostic text and writes it to standard output. Debug messages appear only while the
// flag of their level is nonzero; trace text, operator reports and digests skip that check. The
// flags are global variables that cs_enable_debug_flag sets by mask. cs_debug_print and
// cs_printf_trace build their text in a fixed stack buffer, so anything past 1023 characters is
// cut.
constexpr size_t kMessageBuffer = 1024;
constexpr const char *kDefaultName = "software";
constexpr const char *kHashContinuation = "\n                      "; // a newline and 22 blanks

// The flag of a single-bit level, or null for any other level value.
int32_t *flag_for_level(int level) noexcept {
    switch (level) {
    case CS_DEBUG_KEY: return &cs_debug_key;
    case CS_DEBUG_ENVELOPE: return &cs_debug_envelope;
    case CS_DEBUG_ERRORS: return &cs_debug_errors;
    case CS_DEBUG_VERBOSE: return &cs_debug_verbose;
    case CS_DEBUG_SHOW_CMD: return &cs_debug_show_cmd;
    case CS_DEBUG_REVOCATION: return &cs_debug_revocation;
    default: return nullptr;
    }
}

} // namespace

extern "C" {

// The exported debug flags, one variable per class as the C interface declares them.
int32_t cs_debug_key = 0;
int32_t cs_debug_envelope = 0;
int32_t cs_debug_errors = 0;
int32_t cs_debug_verbose = 0;
int32_t cs_debug_show_cmd = 0;
int32_t cs_debug_revocation = 0;

// Doubles level from the lowest bit to the highest, so every bit in that range needs a case in
// flag_for_level, whose result is dereferenced directly. Flags outside the mask keep their value,
// and a value of 0 turns the selected ones off.
void cs_enable_debug_flag(int mask, uint32_t value) {
    for (int level = CS_DEBUG_KEY; level <= CS_DEBUG_REVOCATION; level <<= 1) {
        if ((mask & level) != 0) {
            *flag_for_level(level) = static_cast<int32_t>(value);
        }
    }
}

int cs_debug_print(int level, const char *format, ...) {
    const int32_t *flag = flag_for_level(level);
    if (flag == nullptr || *flag == 0) {
        return 0;
    }
    char buffer[kMessageBuffer];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length even when it cuts the text: a 1500-character message
    // prints 1023 characters, yet the caller gets 1500.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stdout);
    return n;
}

int cs_printf_trace(const char *format, ...) {
    char buffer[kMessageBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // Printing through "%s" keeps percent signs in the finished text from being read as
    // conversions. The result counts the characters really written, after any cut.
    return std::printf("%s", buffer);
}

void cs_errmsg(cs_status status, const char *name, const char *text) {
    const char *object = name != nullptr ? name : kDefaultName;
    switch (status) {
    case 0: cs_printf_trace("Digital signature successfully verified in file %s\n", object); return;
    case 4: cs_printf_trace("%%Error verifying %s: Digital signature is not present\n", object); return;
    case 19: cs_printf_trace("%%Error verifying %s: Digital signature verification failure\n", object); return;
    case 20: cs_printf_trace("%s signed with special key will not be booted\n", object); return;
    case 21: cs_printf_trace("%s booting not allowed.\n", object); return;
    case 22:
    case 23: cs_printf_trace("%%Error verifying %s. Envelope and key record key versions do not match\n", object); return;
    case 29: cs_printf_trace("%%Error verifying %s: No valid keys found\n", object); return;
    case 24: case 25: case 26: case 27: case 28: case 30: case 31: case 32: case 33: case 38:
        cs_printf_trace("%%Error processing key record\n");
        return;
    // These statuses are deliberately silent here; without this case they would reach the default
    // report.
    case 70: case 71: case 75: case 76: case 81: return;
    default:
        // Only this branch uses the caller's text; when it is null, the decoded status takes its
        // place.
        cs_printf_trace("%%Error verifying %s: %s\n", object,
                        text != nullptr ? text : code_sign_decode_error_string(status));
        return;
    }
}

void print_hash(const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        cs_printf_trace("%02x", bytes[i]);
        // The break follows every 16th byte even if it is the last one: 32 bytes break after
        // indexes 15 and 31, so the output ends with an indented blank line.
        if (i % 16 == 15) {
            cs_printf_trace("%s", kHashContinuation);
        }
    }
}

// Gives the same layout as print_hash, but writes straight to stdout instead of going through
// cs_printf_trace.
void ttyprint_hash(const uint8_t *bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        std::printf("%02x", bytes[i]);
        if (i % 16 == 15) {
            std::fputs(kHashContinuation, stdout);
        }
    }
}

void env_dummy_warning_mute_function(void) {
    cs_debug_print(CS_DEBUG_VERBOSE, "\n");
    cs_debug_print(CS_DEBUG_ERRORS, "\n");
}

} // extern "C"
