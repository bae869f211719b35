// SPDX-License-Identifier: Apache-2.0
// What the tool checks about the device it runs on: the device root's key storages, the Linux
// path of a device file name, and the result file of the package verification.
#pragma once

#include "tools/common/json.hpp"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cstool {

struct GlobalOptions;

// The device root in use, without trailing '/'.
std::string device_root_path();

// The Linux path of a device file name (bootflash:images/a.pkg), or nothing when the name
// cannot be resolved; the library's own message about it is not printed.
std::optional<std::string> quiet_linux_path(const std::string &name);

// Key storages a verification reads that the device root lacks, as paths under the root
// ("platform/keystore/2"): the primary (unless the built-in keys are used), the revocation and
// the backup storage.
std::vector<std::string> missing_storages(bool software_keys);

// After a failed verification (status not 0): one line on standard error naming each storage the
// device root lacks and saying that `reader` reads it, and the member "missing_files" in the
// JSON result. Nothing when none is missing.
void report_missing_storages(unsigned status, bool software_keys, JsonObject &json,
                             const char *reader = "the verification");
// The same for storages already found missing.
void report_missing_storages(const std::vector<std::string> &missing, JsonObject &json, const char *reader);

// The result file bootflash/cs_verify_rc.txt watched across a package verification.
class ResultFileWatch {
public:
    ResultFileWatch();
    // True when the file now holds `status` and was written by the verification.
    [[nodiscard]] bool written(unsigned status) const;
    [[nodiscard]] const std::string &path() const noexcept { return path_; }

private:
    std::string path_;
    bool existed_ = false;
    struct timespec modified_ {};
    ino_t inode_ = 0;
};

} // namespace cstool
