// SPDX-License-Identifier: Apache-2.0
// Where the ELF locator finds its fields in the headers of a 32-bit and a 64-bit ELF program,
// and how it reads them: in the data encoding that e_ident[EI_DATA] names (1 little-endian,
// 2 big-endian); a file naming neither is read in host order. The class byte of e_ident picks
// the layout.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "common/byte_reader.hpp"

namespace cs::elf {

struct Layout {
    std::size_t header_size;        // the ELF header
    std::size_t shoff_offset;       // e_shoff
    std::size_t shnum_offset;       // e_shnum (16-bit)
    std::size_t section_size;       // one section header
    std::size_t sh_type_offset;     // sh_type (32-bit)
    std::size_t sh_offset_offset;   // sh_offset
    bool wide_offsets;              // e_shoff and sh_offset are 64-bit (else 32-bit, unsigned)
};

inline constexpr Layout kLayout32{52, 32, 48, 40, 4, 16, false};
inline constexpr Layout kLayout64{64, 40, 60, 64, 4, 24, true};

inline constexpr std::size_t kClassOffset = 4; // e_ident[EI_CLASS]
inline constexpr std::size_t kDataOffset = 5;  // e_ident[EI_DATA]
inline constexpr std::uint8_t kClass64 = 2;    // ELFCLASS64; any other class reads as 32-bit
inline constexpr std::uint8_t kDataLittle = 1; // ELFDATA2LSB
inline constexpr std::uint8_t kDataBig = 2;    // ELFDATA2MSB
inline constexpr std::uint32_t kSectionTypeNote = 7;

// The note as the signature note lays it out: a 12-byte header, a 16-byte name field, then
// the descriptor (the envelope).
inline constexpr std::size_t kNoteHeaderSize = 12;
inline constexpr std::size_t kNoteNameSize = 16;
inline constexpr std::size_t kNoteDescriptorOffset = kNoteHeaderSize + kNoteNameSize;

inline constexpr const Layout &layout_for_class(std::uint8_t elf_class) noexcept {
    return elf_class == kClass64 ? kLayout64 : kLayout32;
}

// The byte order of a file's multi-byte fields, from its EI_DATA byte.
inline constexpr std::endian order_for_data(std::uint8_t data) noexcept {
    if (data == kDataLittle) return std::endian::little;
    if (data == kDataBig) return std::endian::big;
    return std::endian::native;
}

// An unsigned field of N bytes at offset in the given order; false (out untouched) when it does
// not lie in the view.
template <typename T>
[[nodiscard]] bool field_at(const ByteView &view, std::size_t offset, std::endian order, T &out) noexcept {
    std::uint8_t bytes[sizeof(T)];
    if (!view.copy_to(offset, sizeof bytes, bytes)) return false;
    T value = 0;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        const std::size_t at = order == std::endian::big ? i : sizeof bytes - 1 - i;
        value = static_cast<T>((value << 8) | bytes[at]);
    }
    out = value;
    return true;
}

} // namespace cs::elf
