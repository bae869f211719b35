// SPDX-License-Identifier: Apache-2.0
// The progress line of the hashing drivers and their two ways of writing to the console.
#include "verify/hash_console.hpp"

#include <codesign/diag.h>
#include <codesign/verify.h>

#include <cstdio>

namespace cs {

void print_hash_progress(int64_t total, int64_t position, bool direct) noexcept {
    // Tested before total, so the label appears even when total is 0.
    if (position == 0) {
        if (direct) {
            std::printf("Hash Computation:    %-3d%%", 0);
        } else {
            cs_printf_trace("Hash Computation:    %-3d%%", 0);
        }
        return;
    }
    if (total <= 0 || position < 0) {
        return;
    }
    // Rounds down: with total 2000, positions 900 to 919 all give 45 and print, while 850 gives 42
    // and prints nothing.
    const int64_t percent = position * 100 / total;
    if (percent % 5 != 0) {
        return;
    }
    const auto value = static_cast<unsigned long long>(percent);
    if (direct) {
        // Four backspaces match the four characters of a number padded to three places plus the
        // percent sign, so "45 %" lands exactly on "40 %".
        std::printf("\b\b\b\b%-3llu%%", value);
    } else {
        cs_printf_trace("\b\b\b\b%-3llu%%", value);
    }
}

void HashConsole::text(const char *text) const noexcept {
    if (direct_) {
        std::fputs(text, stdout);
    } else {
        cs_printf_trace("%s", text);
    }
}

} // namespace cs

extern "C" {

void display_hash_progress(int32_t total, int32_t position, int direct) {
    cs::print_hash_progress(total, position, direct != 0);
}

} // extern "C"
