// SPDX-License-Identifier: Apache-2.0
// The Microloader's block of the running-software report. The Microloader is checked by the
// hardware anchor with a keyed hash, not with a signature envelope: its bytes are not parsed,
// the report shows the fixed signer and the first bytes of its hash.
#include <codesign/commands.h>
#include <codesign/status.h>

#include "commands/report_blocks.hpp"

#include <cstdio>

namespace cs::report {
namespace {

constexpr const char *kMaker = "TalvoSystems";
constexpr std::size_t kHashBytesShown = 16;

} // namespace

void show_microloader_block(const platform_code_sign_info &info) noexcept {
    const bool ldwm_board = code_sign_is_ldwm_board() != 0;
    std::printf("%sRelease", label(kImageType));
    std::printf("\n    %s", label(kSignerInformation));
    std::printf("\n        %s%s", label(kCommonName), kMaker);
    std::printf("\n        %s%s", label(kOrganizationName), kMaker);
    if (info.envelope == nullptr) {
        std::printf("\n    %s%s", label(kCertificateSerial), not_present);
    } else {
        // The report is only reached with at least 32 envelope bytes.
        std::printf("\n    %s", label(kCertificateSerial));
        for (std::size_t i = 0; i < kHashBytesShown && i < info.envelope_len; ++i) {
            std::printf("%02x", info.envelope[i]);
        }
    }
    std::printf("\n    %s", label(kHashAlgorithm));
    if (ldwm_board) {
        std::printf("SHA256");
        std::printf("\n    %sLDWM (m=20, w=4, k=4, h=10)", label(kSignatureAlgorithm));
    } else {
        std::printf("HMAC-SHA256");
    }
    std::printf("\n    %s", label(kVerifierInformation));
    std::printf("\n        %sHardware Anchor", label(kVerifierName));
    std::printf("\n        %s%s", label(kVerifierVersion),
                info.verifier_version != nullptr ? info.verifier_version : "Unknown");
}

} // namespace cs::report
