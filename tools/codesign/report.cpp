#include "report.hpp"

#include <codesign/diag.h>

#include <cstdio>

namespace cstool {

bool report_names_the_file(cs_status status) noexcept {
    switch (status) {
    case 24: case 25: case 26: case 27: case 28: case 30: case 31: case 32: case 33: case 38: // "%Error processing key record"
    case 70: case 71: case 75: case 76: case 81: // no line
        return false;
    default:
        return true;
    }
}

void complete_report(cs_status status, const std::string &name) {
    if (report_names_the_file(status)) return;
    std::fflush(stdout);
    std::printf("%%Error verifying %s: %s\n", name.c_str(), code_sign_decode_error_string(status));
    std::fflush(stdout);
}

void report_verification(cs_status status, const std::string &name) {
    cs_errmsg(status, name.c_str(), nullptr);
    complete_report(status, name);
}

} // namespace cstool
