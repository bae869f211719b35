// SPDX-License-Identifier: Apache-2.0
// The bounds-checked byte reader every parser uses: a non-owning view that reads big-endian
// integers and sub-ranges and reports running past its end instead of reading there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace cs {

class ByteView {
public:
    constexpr ByteView() noexcept = default;
    constexpr ByteView(const std::uint8_t *data, std::size_t size) noexcept : data_(data), size_(data ? size : 0) {}
    constexpr explicit ByteView(std::span<const std::uint8_t> s) noexcept : data_(s.data()), size_(s.size()) {}

    [[nodiscard]] constexpr std::size_t size() const noexcept { return size_; }
    [[nodiscard]] constexpr const std::uint8_t *data() const noexcept { return data_; }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] constexpr bool has(std::size_t offset, std::size_t count) const noexcept {
        return offset <= size_ && count <= size_ - offset;
    }

    // Each getter returns false, leaving out untouched, when the value does not lie in the view.
    [[nodiscard]] bool u8_at(std::size_t offset, std::uint8_t &out) const noexcept {
        if (!has(offset, 1)) return false;
        out = data_[offset];
        return true;
    }
    [[nodiscard]] bool u16_at(std::size_t offset, std::uint16_t &out) const noexcept {
        if (!has(offset, 2)) return false;
        out = static_cast<std::uint16_t>((data_[offset] << 8) | data_[offset + 1]);
        return true;
    }
    [[nodiscard]] bool u32_at(std::size_t offset, std::uint32_t &out) const noexcept {
        if (!has(offset, 4)) return false;
        out = (std::uint32_t{data_[offset]} << 24) | (std::uint32_t{data_[offset + 1]} << 16) |
              (std::uint32_t{data_[offset + 2]} << 8) | std::uint32_t{data_[offset + 3]};
        return true;
    }
    [[nodiscard]] bool u64_at(std::size_t offset, std::uint64_t &out) const noexcept {
        std::uint32_t hi = 0, lo = 0;
        if (!u32_at(offset, hi) || !u32_at(offset + 4, lo)) return false;
        out = (std::uint64_t{hi} << 32) | lo;
        return true;
    }
    // Host-order (native) 32-bit value, for structures read as the host lays them out.
    [[nodiscard]] bool u32_native_at(std::size_t offset, std::uint32_t &out) const noexcept {
        if (!has(offset, 4)) return false;
        std::memcpy(&out, data_ + offset, 4);
        return true;
    }
    [[nodiscard]] bool u16_native_at(std::size_t offset, std::uint16_t &out) const noexcept {
        if (!has(offset, 2)) return false;
        std::memcpy(&out, data_ + offset, 2);
        return true;
    }
    // The count bytes at offset as a view of their own.
    [[nodiscard]] bool sub(std::size_t offset, std::size_t count, ByteView &out) const noexcept {
        if (!has(offset, count)) return false;
        out = ByteView(data_ + offset, count);
        return true;
    }
    [[nodiscard]] bool copy_to(std::size_t offset, std::size_t count, void *dst) const noexcept {
        if (!has(offset, count)) return false;
        if (count != 0) std::memcpy(dst, data_ + offset, count);
        return true;
    }

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
};

// A reader that consumes a ByteView from the front: each getter takes what it reads, or fails
// and takes nothing.
class ByteReader {
public:
    constexpr explicit ByteReader(ByteView view) noexcept : view_(view) {}
    constexpr ByteReader(const std::uint8_t *data, std::size_t size) noexcept : view_(data, size) {}

    [[nodiscard]] constexpr std::size_t offset() const noexcept { return pos_; }
    [[nodiscard]] constexpr std::size_t remaining() const noexcept { return view_.size() - pos_; }
    [[nodiscard]] constexpr const ByteView &view() const noexcept { return view_; }

    [[nodiscard]] bool u8(std::uint8_t &out) noexcept { return advance_if(view_.u8_at(pos_, out), 1); }
    [[nodiscard]] bool u16(std::uint16_t &out) noexcept { return advance_if(view_.u16_at(pos_, out), 2); }
    [[nodiscard]] bool u32(std::uint32_t &out) noexcept { return advance_if(view_.u32_at(pos_, out), 4); }
    [[nodiscard]] bool u64(std::uint64_t &out) noexcept { return advance_if(view_.u64_at(pos_, out), 8); }
    [[nodiscard]] bool bytes(std::size_t count, ByteView &out) noexcept {
        return advance_if(view_.sub(pos_, count, out), count);
    }
    [[nodiscard]] bool skip(std::size_t count) noexcept { return advance_if(view_.has(pos_, count), count); }
    // A big-endian 16-bit length and then that many bytes, handed out as their own view. Fails,
    // consuming nothing, when either does not lie in what is left.
    [[nodiscard]] bool u16_length_prefixed(ByteView &out) noexcept {
        std::uint16_t length = 0;
        return u16_length_prefixed(length, out);
    }
    // The same, with the length handed out whenever it could be read, for the message about a
    // value that does not fit.
    [[nodiscard]] bool u16_length_prefixed(std::uint16_t &length, ByteView &out) noexcept {
        if (!view_.u16_at(pos_, length) || !view_.sub(pos_ + 2, length, out)) return false;
        pos_ += 2 + std::size_t{length};
        return true;
    }
    [[nodiscard]] bool seek(std::size_t offset) noexcept {
        if (offset > view_.size()) return false;
        pos_ = offset;
        return true;
    }

private:
    bool advance_if(bool ok, std::size_t count) noexcept {
        if (ok) pos_ += count;
        return ok;
    }
    ByteView view_;
    std::size_t pos_ = 0;
};

} // namespace cs
