// SPDX-License-Identifier: Apache-2.0
// The device's fixed paths, mapped through the platform layer before they are opened.
#pragma once

#include <climits>
#include <cstddef>

namespace cs {

// A fixed device path mapped by platform_map_device_path. ok() is false when the mapped path
// does not fit; c_str() is then an empty text that no open call accepts.
class DevicePath {
public:
    explicit DevicePath(const char *path) noexcept;
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] const char *c_str() const noexcept { return path_; }

private:
    char path_[PATH_MAX];
    bool ok_ = false;
};

namespace paths {
inline constexpr const char *kBootupRecord = "/tmp/csinfo";
inline constexpr const char *kVerifyResult = "/bootflash/cs_verify_rc.txt";
inline constexpr const char *kBoardSubtype = "/sys/bus/platform/devices/cpld/board_subtype";
inline constexpr const char *kLdwmEnvelope = "/proc/rmonbifo/ldwm_envelope";
inline constexpr const char *kMlHash = "/proc/rmonbifo/mlhash";
inline constexpr const char *kBootloaderHash = "/proc/rmonbifo/bootloaderhash";
inline constexpr const char *kPkgHash = "/proc/rmonbifo/pkghash";
inline constexpr const char *kPkgInfo = "/tmp/sw/rp/local/0/rp_base/mount/.pkginfo";
} // namespace paths

} // namespace cs
