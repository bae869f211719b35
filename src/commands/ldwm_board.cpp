// SPDX-License-Identifier: Apache-2.0
// Whether the board's ROMMON is signed with an LDWM envelope instead of the standard one:
// known board families answer by their subtype, any other board by whether the platform
// publishes an LDWM envelope.
#include <codesign/commands.h>

#include "common/device_path.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "common/syscalls.hpp"

#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int kSubtypeBuffer = 32;
constexpr std::size_t kEnvelopeProbe = 10;

constexpr std::string_view kStandardBoards[] = {"HALCYON"};
constexpr std::string_view kLdwmBoards[] = {"MOROK", "4TZ", "4WX"};

template <std::size_t N>
bool starts_with_any(std::string_view subtype, const std::string_view (&prefixes)[N]) noexcept {
    for (std::string_view prefix : prefixes) {
        if (subtype.starts_with(prefix)) return true;
    }
    return false;
}

// The platform publishes the ROMMON's LDWM envelope: the file exists and is not empty.
bool ldwm_envelope_published() noexcept {
    const cs::DevicePath path(cs::paths::kLdwmEnvelope);
    const cs::UniqueFd fd(cs::open_regular(path.c_str(), cs::Access::read));
    if (!fd.valid()) return false;
    char probe[kEnvelopeProbe];
    return cs::sys::read(fd.get(), probe, sizeof probe) >= 1;
}

} // namespace

extern "C" {

int code_sign_is_ldwm_board(void) {
    char subtype[kSubtypeBuffer] = {};
    if (platform_get_board_subtype_str(subtype, sizeof subtype) != 0) {
        subtype[0] = '\0';
    }
    const std::string_view board(subtype, std::strlen(subtype));
    if (starts_with_any(board, kStandardBoards)) return 0;
    if (starts_with_any(board, kLdwmBoards)) return 1;
    return ldwm_envelope_published() ? 1 : 0;
}

} // extern "C"
