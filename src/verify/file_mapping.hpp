// SPDX-License-Identifier: Apache-2.0
// What the process's own mappings say about a range of memory.
#pragma once

#include <cstddef>

namespace cs {

// True when [begin, begin + size) lies in one mapping of a file that the process cannot write
// through and that holds no private copy of any page: a page dropped from such a range is read
// back from the file with the same bytes. False when the mappings cannot be read.
[[nodiscard]] bool pages_read_back_from_file(const void *begin, std::size_t size) noexcept;

} // namespace cs
