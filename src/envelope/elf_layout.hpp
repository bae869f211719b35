// Where the ELF locator finds its fields in the headers of a 32-bit and a 64-bit ELF program.
// Both are read in host byte order; the class byte of e_ident picks the layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cs::elf {

struct Layout {
    std::size_t header_size;        // the ELF header
    std::size_t shoff_offset;       // e_shoff
    std::size_t shnum_offset;       // e_shnum (16-bit)
    std::size_t section_size;       // one section header
    std::size_t sh_type_offset;     // sh_type (32-bit)
    std::size_t sh_offset_offset;   // sh_offset
    bool wide_offsets;              // e_shoff and sh_offset are 64-bit (else 32-bit, read as signed)
};

inline constexpr Layout kLayout32{52, 32, 48, 40, 4, 16, false};
inline constexpr Layout kLayout64{64, 40, 60, 64, 4, 24, true};

inline constexpr std::size_t kClassOffset = 4; // e_ident[EI_CLASS]
inline constexpr std::uint8_t kClass64 = 2;    // ELFCLASS64; any other class reads as 32-bit
inline constexpr std::uint32_t kSectionTypeNote = 7;

// The note as the signature note lays it out: a 12-byte header, a 16-byte name field, then
// the descriptor (the envelope).
inline constexpr std::size_t kNoteHeaderSize = 12;
inline constexpr std::size_t kNoteNameSize = 16;
inline constexpr std::size_t kNoteDescriptorOffset = kNoteHeaderSize + kNoteNameSize;

inline constexpr const Layout &layout_for_class(std::uint8_t elf_class) noexcept {
    return elf_class == kClass64 ? kLayout64 : kLayout32;
}

} // namespace cs::elf
