// SPDX-License-Identifier: Apache-2.0
// Internal consistency checks of the big-number family. They stay active in every build type
// (release builds define NDEBUG) and fail through the standard assertion report, quoting the
// invariant's own text.
#pragma once

namespace cs::bn {

[[noreturn]] void report_failed_check(const char *text, const char *file, unsigned line,
                                      const char *function) noexcept;

} // namespace cs::bn

#define CS_BN_CHECK(condition, text)                                                               \
    do {                                                                                           \
        if (!(condition)) [[unlikely]] {                                                           \
            ::cs::bn::report_failed_check(text, __FILE__, __LINE__, __func__);                     \
        }                                                                                          \
    } while (0)
