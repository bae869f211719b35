// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

#include "common/status_codes.hpp"

#include <codesign/diag.h>

#include <cstdio>

namespace cstool {

bool report_names_the_file(cs_status status) noexcept {
    using namespace cs::status;
    switch (status) {
    // "%Error processing key record"
    case kKeyRecordNotFound: case kKeyRecordRevoked: case kKeyBadMagic: case kKeyBadLength: case kKeyBadType:
    case kKeyDuplicate: case kKeyBadPad: case kKeyMissingTags: case kKeyUnknownSignatureAlgorithm:
    case kInvalidPublicKey:
    // no line at all
    case kUpgradableRommonEnvelopeError: case kObsoleteKey: case kUpgradableRommonBadEnvelope:
    case kBootedFromNetwork: case kPublicKeyNotPresent:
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

void report_unparsed(const std::string &name, cs_status status) {
    std::fflush(stdout);
    std::printf("%%Error processing %s: %s\n", name.c_str(), code_sign_decode_error_string(status));
    std::fflush(stdout);
}

void report_verification(cs_status status, const std::string &name) {
    cs_errmsg(status, name.c_str(), nullptr);
    complete_report(status, name);
}

} // namespace cstool
