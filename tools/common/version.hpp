// SPDX-License-Identifier: Apache-2.0
// The version the tools were built from, fixed when the build was configured.
#pragma once

#include <string>

namespace cstool {

// The project's version ("1.0.0").
std::string project_version();
// What git said of the source tree when the build was configured ("v1.0.0-12-g1a2b3c4"), or
// empty for a build from a source tree without its history.
std::string source_revision();
// "PROGRAM VERSION" and, when known, " (git REVISION)": the line --version prints.
std::string version_line(const std::string &program);

} // namespace cstool
