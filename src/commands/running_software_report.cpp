// SPDX-License-Identifier: Apache-2.0
// The software authenticity report of the running software: the boot-up verification record
// first, then one block per boot component with its signer and the component that verified it.
#include <codesign/commands.h>
#include <codesign/diag.h>
#include <codesign/platform.h>
#include <codesign/status.h>

#include "commands/report_blocks.hpp"
#include "common/alloc.hpp"
#include "common/device_path.hpp"
#include "common/line_reader.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"

#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace {

using namespace cs::report;

constexpr std::size_t kLineBuffer = 256; // record lines are read up to 255 characters
constexpr std::size_t kRecordPathMax = 256;
constexpr int kEntitiesShown = 7;        // SYSTEM IMAGE .. QUOR IMAGE; the bootloader verifier is not shown
constexpr int kRommon = 4;
constexpr int kMicroloader = 5;
constexpr std::uint32_t kMinimumEnvelope = 32;

bool contains(const char *line, const char *text) noexcept { return std::strstr(line, text) != nullptr; }

// A record written while the base package was not yet mounted says "Unknown" for the verifier;
// the package that is mounted now names it. Returns false to keep the line as read.
bool substitute_verifier(char *line) noexcept {
    if (!contains(line, "Unknown")) return false;
    if (contains(line, "Verifier Name")) {
        const cs::HeapPtr<char> name(cs_get_base_pkg_name());
        if (!name) return false;
        std::snprintf(line, kLineBuffer, "        %s%s", label(kVerifierName), name.get());
        return true;
    }
    if (contains(line, "Verifier Version")) {
        const cs::HeapPtr<char> version(cs_get_base_pkg_version());
        if (!version) return false;
        std::snprintf(line, kLineBuffer, "\n        %s%s", label(kVerifierVersion), version.get());
        return true;
    }
    return false;
}

// Copies the boot-up record file of the local system (module < 0) or of a module to standard
// output. A missing file shows nothing.
void show_bootup_records(int module, int submodule) noexcept {
    char name[kRecordPathMax];
    if (module < 0) {
        std::snprintf(name, sizeof name, "%s", cs::paths::kBootupRecord);
    } else {
        std::snprintf(name, sizeof name, "%s.%d-%d", cs::paths::kBootupRecord, module, submodule);
    }
    const cs::DevicePath path(name);
    const cs::UniqueFd fd(cs::open_regular(path.c_str(), cs::Access::read));
    if (!fd.valid()) return;
    cs::LineReader lines(fd.get());
    char line[kLineBuffer];
    while (lines.next(line, sizeof line)) {
        substitute_verifier(line);
        std::printf("%s", line);
    }
}

void print_heading(const char *entity_name) noexcept {
    std::printf("\n%s\n", entity_name);
    for (std::size_t i = std::strlen(entity_name); i > 0; --i) std::putchar('-');
    std::putchar('\n');
}

} // namespace

extern "C" {

void code_sign_show_software_authenticity_command(int module, int submodule) {
    show_bootup_records(module, submodule);
    for (int entity = 0; entity < kEntitiesShown; ++entity) {
        const platform_code_sign_info *info = module < 0
                                                  ? platform_get_code_sign_info(entity)
                                                  : platform_get_code_sign_info_from_module(entity, module, submodule);
        if (info == nullptr) {
            cs_debug_print(CS_DEBUG_SHOW_CMD, "\n%%Warning : %s( ) Platform does not supportentity : %d", __func__,
                           entity);
            continue;
        }
        if (info->envelope_len < kMinimumEnvelope) {
            cs_debug_print(CS_DEBUG_SHOW_CMD, "\nPlatform Signature is invalid for, entity : %d", entity);
            continue;
        }
        print_heading(code_sign_decode_entity_string(static_cast<std::uint32_t>(entity)));
        if (entity == kRommon && code_sign_is_ldwm_board() != 0) {
            show_ldwm_block(*info, __func__);
        } else if (entity == kMicroloader) {
            show_microloader_block(*info);
        } else {
            show_standard_block(*info);
        }
    }
}

} // extern "C"
