// SPDX-License-Identifier: Apache-2.0
// The command lines of cs-sign: the option and command tables, their parser and the help texts
// are the tools' common ones; these names bring them into cs-sign's own namespace.
#pragma once

#include "tools/common/cli.hpp"

#include <string>

namespace cssign {

using cstool::CommandDef;
using cstool::OptionDef;
using cstool::parse_command_line;
using cstool::parse_uint;
using cstool::ParsedArgs;

// The --help text of a cs-sign command.
inline std::string help_text(const CommandDef &def) { return cstool::help_text("cs-sign", def); }

} // namespace cssign
