// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

#include <codesign/diag.h>
#include <codesign/status.h>

#include <cstdio>

namespace cstool {

bool report_names_the_file(cs_status status) noexcept {
    switch (status) {
    // "%Error processing key record"
    case CS_STATUS_KEY_RECORD_NOT_FOUND: case CS_STATUS_KEY_RECORD_REVOKED: case CS_STATUS_KEY_BAD_MAGIC:
    case CS_STATUS_KEY_BAD_LENGTH: case CS_STATUS_KEY_BAD_TYPE: case CS_STATUS_KEY_DUPLICATE:
    case CS_STATUS_KEY_BAD_PAD: case CS_STATUS_KEY_MISSING_TAGS: case CS_STATUS_KEY_UNKNOWN_SIGNATURE_ALGORITHM:
    case CS_STATUS_INVALID_PUBLIC_KEY:
    // no line at all
    case CS_STATUS_UPGRADABLE_ROMMON_ENVELOPE_ERROR: case CS_STATUS_OBSOLETE_KEY:
    case CS_STATUS_UPGRADABLE_ROMMON_BAD_ENVELOPE: case CS_STATUS_BOOTED_FROM_NETWORK:
    case CS_STATUS_PUBLIC_KEY_NOT_PRESENT:
        return false;
    default:
        return true;
    }
}

void complete_report(cs_status status, const std::string &name) {
    if (report_names_the_file(status)) return;
    // The flushes before and after keep this line in order with output that reaches the descriptor
    // without going through stdio.
    std::fflush(stdout);
    std::printf("%%Error verifying %s: %s\n", name.c_str(), code_sign_decode_error_string(status));
    std::fflush(stdout);
}

void report_unparsed(const std::string &name, cs_status status) {
    // Prints for whatever status it is given, without asking report_names_the_file, since no
    // cs_errmsg call precedes it here.
    std::fflush(stdout);
    std::printf("%%Error processing %s: %s\n", name.c_str(), code_sign_decode_error_string(status));
    std::fflush(stdout);
}

void report_verification(cs_status status, const std::string &name) {
    cs_errmsg(status, name.c_str(), nullptr);
    complete_report(status, name);
}

} // namespace cstool
