// SPDX-License-Identifier: Apache-2.0
// The two ways a cs-sign command fails: a usage error (exit status 2) and any other failure
// (exit status 1). Both carry the message shown to the user.
#pragma once

#include "tools/common/cli.hpp"

#include <stdexcept>
#include <string>

namespace cssign {

// The command line is wrong: an unknown option, a missing or malformed value (the tools' common
// usage error, which the option parser throws too).
using cstool::UsageError;

// The command was well formed but could not be carried out (unreadable file, bad key, ...).
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace cssign
