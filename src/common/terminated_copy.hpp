// SPDX-License-Identifier: Apache-2.0
// A heap copy of a bounded view's bytes with one zero byte appended, for the texts and values a
// parsed record owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"

namespace cs {

// Null when the allocation (through the library's allocator) fails; the caller frees the copy.
template <typename T> [[nodiscard]] HeapPtr<T> copy_terminated(ByteView bytes) noexcept {
    static_assert(sizeof(T) == 1);
    HeapPtr<T> copy = alloc_as<T>(bytes.size() + 1);
    if (!copy || !bytes.copy_to(0, bytes.size(), copy.get())) {
        return nullptr;
    }
    copy.get()[bytes.size()] = 0;
    return copy;
}

} // namespace cs
