// SPDX-License-Identifier: Apache-2.0
#include "verify/skip_check.hpp"

#include <codesign/diag.h>

namespace cs {

// Classifies the fields with check_fields and prints one error line for a misfit. With offsets 100
// and 200 and a skip of 131, the first field ends at 231, past the start of the second, so the
// result is malformed.
FieldFit check_and_report_fields(const char *function, const SkipTargets &targets, int64_t size) noexcept {
    const FieldFit fit = check_fields(targets, size);
    const auto first = static_cast<long long>(targets.first);
    // Without a second field the messages show 0 for its offset.
    const auto second = static_cast<long long>(targets.has_second ? targets.second : 0);
    const auto skip = static_cast<long long>(targets.skip);
    // One message per misfit, each a whole line of its own wording; alike in shape only.
    switch (fit) {
    case FieldFit::inside: break;
    case FieldFit::malformed:
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: Signature fields at offsets %lld and %lld (%lld bytes each) are negative or overlap",
                       function, first, second, skip);
        break;
    case FieldFit::overlong:
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: Signature fields at offsets %lld and %lld (%lld bytes each) are longer than a signature "
                       "field",
                       function, first, second, skip);
        break;
    // One field at 100 with a skip of 131 ends at 231, so an object of 200 bytes lands here.
    case FieldFit::past_end:
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: Signature fields at offsets %lld and %lld (%lld bytes each) run past the end of the "
                       "object (%lld bytes)",
                       function, first, second, skip, static_cast<long long>(size));
        break;
    }
    return fit;
}

// The null test comes first, so a null input gives one message and its fields are not examined.
// Any fit other than inside becomes false.
bool check_memory_input(const char *function, const void *input, const SkipTargets &targets, int64_t size) noexcept {
    if (input == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: input buffer cannot be null", function);
        return false;
    }
    return check_and_report_fields(function, targets, size) == FieldFit::inside;
}

} // namespace cs
