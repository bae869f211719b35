// SPDX-License-Identifier: Apache-2.0
// Bytes that end at a guard page: the input lies flush against a page mapped without access, so
// a reader that takes one byte past its end stops the test with a fault, in every build and not
// only under a sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cstest {

class GuardedBytes {
public:
    // A copy of bytes whose last byte is the last before the guard page.
    explicit GuardedBytes(const std::vector<uint8_t> &bytes);
    GuardedBytes(const uint8_t *data, std::size_t size);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes &) = delete;
    GuardedBytes &operator=(const GuardedBytes &) = delete;

    [[nodiscard]] const uint8_t *data() const noexcept { return data_; }
    [[nodiscard]] uint8_t *data() noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    void *map_ = nullptr;
    std::size_t map_size_ = 0;
    uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace cstest
