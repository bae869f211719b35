// SPDX-License-Identifier: Apache-2.0
// Verification of a package file named in device notation, with its result file.
#pragma once

#include <codesign/commands.h>
#include <codesign/status.h>

#include <cstdint>

namespace cs {

// Verifies the package `argument` (device notation), reports the status to the operator under
// that name and writes it to the result file. Returns the status. findings, when not null, is
// reset and then receives what the verification found.
cs_status verify_package_file(const char *argument, std::uint32_t verbose,
                              cs_package_findings *findings = nullptr) noexcept;

} // namespace cs
