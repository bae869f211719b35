// SPDX-License-Identifier: Apache-2.0
// The standard assertion report for failed big-number invariants, whatever NDEBUG says.
#include "crypto/bignum_check.hpp"

#undef NDEBUG
#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace cs::bn {

void report_failed_check(const char *text, const char *file, unsigned line, const char *function) noexcept {
#if defined(__GLIBC__)
    __assert_fail(text, file, line, function);
#else
    std::fprintf(stderr, "%s:%u: %s: Assertion `%s' failed.\n", file, line, function, text);
    std::fflush(stderr);
    std::abort();
#endif
}

} // namespace cs::bn
