// SPDX-License-Identifier: Apache-2.0
// The command number of an operator command text: its last character read as a decimal digit.
#pragma once

#include <string_view>

namespace cs {

// A last character that is not a digit, and an empty or null text, read as 0.
constexpr int command_number(const char *command) noexcept {
    if (command == nullptr) return 0;
    const std::string_view text(command);
    if (text.empty()) return 0;
    const char last = text.back();
    return last >= '0' && last <= '9' ? last - '0' : 0;
}

} // namespace cs
