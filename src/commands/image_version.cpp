// SPDX-License-Identifier: Apache-2.0
// Version texts of the running system, from the platform's code-sign information of the
// system image and the bootloader verifier, and from the package information file.
#include <codesign/commands.h>
#include <codesign/platform.h>

#include "common/alloc.hpp"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSystemImage = 0;
constexpr int kRommon = 4;
constexpr int kBootloaderVerifier = 7;
constexpr uint32_t kMinEnvelope = 32;

void copy_text(char *out, const char *text) {
    if (out != nullptr) std::snprintf(out, CS_IMAGE_VERSION_BUFFER_SIZE, "%s", text);
}

} // namespace

extern "C" {

// Each non-null output must hold CS_IMAGE_VERSION_BUFFER_SIZE bytes; longer texts are cut.
void code_sign_get_image_version(char *bootloader_version, char *system_version, char *base_pkg_version) {
    for (const int entity : {kSystemImage, kRommon, kBootloaderVerifier}) {
        const platform_code_sign_info *info = platform_get_code_sign_info(entity);
        if (info == nullptr || info->envelope_len < kMinEnvelope) continue;
        if (entity == kSystemImage) {
            if (info->verifier_version != nullptr) {
                const char *space = std::strrchr(info->verifier_version, ' ');
                copy_text(system_version, space != nullptr ? space + 1 : info->verifier_version);
            }
            cs::HeapPtr<char> version(cs_get_base_pkg_version());
            if (version) copy_text(base_pkg_version, version.get());
        } else if (entity == kBootloaderVerifier) {
            if (info->verifier_version != nullptr) copy_text(bootloader_version, info->verifier_version);
            break;
        }
    }
}

} // extern "C"
