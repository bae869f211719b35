// SPDX-License-Identifier: Apache-2.0
// The two ways a cs-sign command fails: a usage error (exit status 2) and any other failure
// (exit status 1). Both carry the message shown to the user.
#pragma once

#include "tools/common/cli.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace cssign {

// The command line is wrong: an unknown option, a missing or malformed value (the tools' common
// usage error, which the option parser throws too).
using cstool::UsageError;

// The command was well formed but could not be carried out (unreadable file, bad key, ...).
// kind is a stable word for scripts (the JSON error kind): "failure", or for a refusal to harm
// what is there "exists" (an output file that is not to be replaced) and "signed" (a file that
// already carries a signature envelope).
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string &message, std::string kind = "failure")
        : std::runtime_error(message), kind_(std::move(kind)) {}
    [[nodiscard]] const std::string &kind() const noexcept { return kind_; }

private:
    std::string kind_;
};

} // namespace cssign
