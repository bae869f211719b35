// SPDX-License-Identifier: Apache-2.0
// The position of a walk over one key storage buffer. A walk keeps two cursors that always move
// together: the caller's pointer into the buffer and list_offset, that pointer's offset from the
// buffer start. All reads go through a bounded view of the whole buffer; every move stays within
// it (at most one past the last byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_reader.hpp"

namespace cs::keys {

class StorageWalk {
public:
    // cursor and list_offset must be valid, *list_offset below size and *cursor non-null: the
    // buffer then starts list_offset bytes before the cursor.
    StorageWalk(std::uint8_t **cursor, std::uint32_t *list_offset, std::uint32_t size) noexcept
        : cursor_(cursor), list_offset_(list_offset), base_(*cursor - *list_offset), size_(size) {}

    [[nodiscard]] ByteView buffer() const noexcept { return ByteView(base_, size_); }
    // The bytes from the cursor to the end of the buffer.
    [[nodiscard]] ByteView rest() const noexcept { return ByteView(base_ + offset(), size_ - offset()); }
    [[nodiscard]] std::size_t offset() const noexcept { return *list_offset_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    // A pointer to the byte at offset (at most size) of the buffer, for fields that borrow from it.
    [[nodiscard]] std::uint8_t *pointer_at(std::size_t offset) const noexcept {
        return base_ + (offset < size_ ? offset : size_);
    }

    // Moves both cursors to offset from the buffer start, never beyond its end.
    void move_to(std::size_t offset) noexcept {
        const std::size_t target = offset < size_ ? offset : size_;
        *cursor_ = base_ + target;
        *list_offset_ = static_cast<std::uint32_t>(target);
    }
    void move_to_end() noexcept { move_to(size_); }

    // Advances byte by byte until the byte at the cursor satisfies is_tag or the end is reached;
    // true when a tag was found.
    template <typename IsTag> [[nodiscard]] bool seek_tag(IsTag is_tag) noexcept {
        const ByteView view = buffer();
        std::size_t at = offset();
        std::uint8_t byte = 0;
        while (view.u8_at(at, byte) && !is_tag(byte)) {
            ++at;
        }
        move_to(at);
        return at < size_;
    }

private:
    std::uint8_t **cursor_;
    std::uint32_t *list_offset_;
    std::uint8_t *base_;
    std::uint32_t size_;
};

} // namespace cs::keys
