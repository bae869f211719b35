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
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cs::report;

constexpr std::size_t kLineBuffer = 256; // record lines are read up to 255 characters
constexpr std::size_t kRecordPathMax = 256;
constexpr int kEntitiesShown = 7;        // SYSTEM IMAGE .. QUOR IMAGE; the bootloader verifier is not shown
constexpr int kRommon = 4;
constexpr int kMicroloader = 5;
constexpr std::uint32_t kMinimumEnvelope = 32;

// The record file lies in a folder others can write and a device appends a few records per
// boot: the report shows the newest records that fit in its last 64 KiB.
constexpr std::size_t kRecordLimit = 64 * 1024;
constexpr std::string_view kRecordStart = "\nPACKAGE ";

bool contains(const char *line, const char *text) noexcept { return std::strstr(line, text) != nullptr; }

// The base package's name and version, each read once per report when a line first asks.
class MountedPackage {
public:
    const char *name() noexcept { return take(name_, name_read_, cs_get_base_pkg_name); }
    const char *version() noexcept { return take(version_, version_read_, cs_get_base_pkg_version); }

private:
    static const char *take(cs::HeapPtr<char> &value, bool &read, char *(*reader)()) noexcept {
        if (!read) {
            value.reset(reader());
            read = true;
        }
        return value.get();
    }
    cs::HeapPtr<char> name_;
    cs::HeapPtr<char> version_;
    bool name_read_ = false;
    bool version_read_ = false;
};

// A record written while the base package was not yet mounted says "Unknown" for the verifier;
// the package that is mounted now names it. Returns false to keep the line as read.
bool substitute_verifier(char *line, MountedPackage &package) noexcept {
    if (!contains(line, "Unknown")) return false;
    if (contains(line, "Verifier Name")) {
        const char *name = package.name();
        if (name == nullptr) return false;
        std::snprintf(line, kLineBuffer, "        %s%s", label(kVerifierName), name);
        return true;
    }
    if (contains(line, "Verifier Version")) {
        const char *version = package.version();
        if (version == nullptr) return false;
        std::snprintf(line, kLineBuffer, "\n        %s%s", label(kVerifierVersion), version);
        return true;
    }
    return false;
}

// Where the records shown begin in a file of size bytes: its start when it fits in the limit;
// otherwise the first record that starts in its last kRecordLimit bytes (size when none does).
std::size_t first_record_shown(int fd, std::size_t size) noexcept {
    if (size <= kRecordLimit) return 0;
    const std::size_t window = size - kRecordLimit;
    const cs::HeapPtr<char> bytes = cs::alloc_as<char>(kRecordLimit);
    if (!bytes || cs::sys::lseek(fd, static_cast<off_t>(window), SEEK_SET) < 0) return size;
    std::size_t got = 0;
    while (got < kRecordLimit) {
        const ssize_t n = cs::sys::read(fd, bytes.get() + got, kRecordLimit - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const std::string_view text(bytes.get(), got);
    const std::size_t at = text.find(kRecordStart);
    return at == std::string_view::npos ? size : window + at;
}

// Copies the boot-up record file of the local system (module < 0) or of a module to standard
// output: the whole file when it fits in 64 KiB, else a line saying so and the newest records
// that fit. A missing file shows nothing.
void show_bootup_records(int module, int submodule, MountedPackage &package) noexcept {
    char name[kRecordPathMax];
    if (module < 0) {
        std::snprintf(name, sizeof name, "%s", cs::paths::kBootupRecord);
    } else {
        std::snprintf(name, sizeof name, "%s.%d-%d", cs::paths::kBootupRecord, module, submodule);
    }
    const cs::DevicePath path(name);
    const cs::UniqueFd fd(cs::open_regular(path.c_str(), cs::Access::read));
    if (!fd.valid()) return;
    struct stat st {};
    const std::size_t size = cs::sys::fstat(fd.get(), &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    const std::size_t start = first_record_shown(fd.get(), size);
    if (start > 0) {
        std::printf("\n(%s holds %zu bytes: older boot-up records left out, the newest that fit in %zu KiB follow)\n",
                    name, size, kRecordLimit / 1024);
        if (start >= size || cs::sys::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) return;
    }
    cs::LineReader lines(fd.get(), kRecordLimit);
    char line[kLineBuffer];
    while (lines.next(line, sizeof line)) {
        substitute_verifier(line, package);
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
    MountedPackage package;
    show_bootup_records(module, submodule, package);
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
