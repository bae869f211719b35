// SPDX-License-Identifier: Apache-2.0
// The hashing drivers' check that the skipped fields lie in the object they hash.
#pragma once

#include "verify/skip_targets.hpp"

namespace cs {

// Where the fields lie against an object of size bytes; a misfit is reported (errors class,
// prefixed with function) before it is returned.
FieldFit check_and_report_fields(const char *function, const SkipTargets &targets, int64_t size) noexcept;

// The checks a memory hashing driver makes before it reads: input is not null and the fields lie
// inside its size bytes. False, after reporting the fault (prefixed with function), when either fails.
[[nodiscard]] bool check_memory_input(const char *function, const void *input, const SkipTargets &targets,
                                      int64_t size) noexcept;

} // namespace cs
