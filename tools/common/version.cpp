// SPDX-License-Identifier: Apache-2.0
#include "tools/common/version.hpp"

#include "build_version.hpp"

namespace cstool {

std::string project_version() { return CSTOOL_PROJECT_VERSION; }

std::string source_revision() { return CSTOOL_SOURCE_REVISION; }

std::string version_line(const std::string &program) {
    std::string line = program + " " + project_version();
    if (!source_revision().empty()) line += " (git " + source_revision() + ")";
    return line;
}

} // namespace cstool
