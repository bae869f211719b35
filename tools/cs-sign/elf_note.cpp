#include "elf_note.hpp"

#include "errors.hpp"

#include <bit>
#include <cstring>
#include <elf.h>
#include <vector>

namespace cssign {

namespace {

static_assert(std::endian::native == std::endian::little, "cs-sign writes ELF structures in host order");

struct Elf32 {
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
    static constexpr unsigned kClass = 32;
    static constexpr size_t kAlign = 4;
};

struct Elf64 {
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
    static constexpr unsigned kClass = 64;
    static constexpr size_t kAlign = 8;
};

template <typename T>
T load(const Bytes &file, uint64_t offset) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) throw Failure("truncated ELF file");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void store_at(Bytes &file, uint64_t offset, const T &value) {
    std::memcpy(file.data() + offset, &value, sizeof(T));
}

template <typename T>
void append(Bytes &file, const T &value) {
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    file.insert(file.end(), p, p + sizeof(T));
}

void align_to(Bytes &file, size_t alignment) {
    while (file.size() % alignment != 0) file.push_back(0);
}

template <typename E>
ElfNotePlacement add_note(Bytes &elf, const Bytes &envelope, const std::string &section_name) {
    using Ehdr = typename E::Ehdr;
    using Shdr = typename E::Shdr;
    auto eh = load<Ehdr>(elf, 0);
    if (eh.e_shnum == 0 && eh.e_shoff != 0) throw Failure("extended section numbering is not supported");
    if (eh.e_shnum != 0 && eh.e_shentsize != sizeof(Shdr)) throw Failure("unexpected section header size");
    if (eh.e_shstrndx == SHN_XINDEX) throw Failure("extended section name index is not supported");
    if (eh.e_shnum >= SHN_LORESERVE - 1) throw Failure("too many sections");

    std::vector<Shdr> sections;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        auto sh = load<Shdr>(elf, eh.e_shoff + uint64_t{i} * sizeof(Shdr));
        if (sh.sh_type == SHT_NOTE && sh.sh_size >= kNoteHeaderSize) {
            auto type = load<uint32_t>(elf, sh.sh_offset + 8);
            if (type == kSignatureNoteType) throw Failure("the ELF file already carries a signature note");
        }
        sections.push_back(sh);
    }
    if (sections.empty()) sections.push_back(Shdr{}); // the null section every table starts with

    ElfNotePlacement placement;
    placement.elf_class = E::kClass;

    // The note: header, name field, descriptor.
    align_to(elf, 4);
    placement.note_offset = elf.size();
    placement.envelope_offset = placement.note_offset + kNoteDescriptorOffset;
    append(elf, static_cast<uint32_t>(sizeof kSignatureNoteName)); // 14, the terminating zero included
    append(elf, static_cast<uint32_t>(envelope.size()));
    append(elf, kSignatureNoteType);
    uint8_t name[kNoteNameField] = {};
    std::memcpy(name, kSignatureNoteName, sizeof kSignatureNoteName);
    append(elf, name);
    elf.insert(elf.end(), envelope.begin(), envelope.end());
    const uint64_t note_size = elf.size() - placement.note_offset;
    align_to(elf, 4);

    // A copy of the section name table with the new name, when the file has one.
    uint32_t name_index = 0;
    if (eh.e_shstrndx != SHN_UNDEF && eh.e_shstrndx < sections.size()) {
        Shdr &strtab = sections[eh.e_shstrndx];
        if (strtab.sh_offset > elf.size() || elf.size() - strtab.sh_offset < strtab.sh_size)
            throw Failure("the section name table lies outside the file");
        Bytes names(elf.begin() + static_cast<std::ptrdiff_t>(strtab.sh_offset),
                    elf.begin() + static_cast<std::ptrdiff_t>(strtab.sh_offset + strtab.sh_size));
        if (names.empty()) names.push_back(0);
        name_index = static_cast<uint32_t>(names.size());
        names.insert(names.end(), section_name.begin(), section_name.end());
        names.push_back(0);
        strtab.sh_offset = elf.size();
        strtab.sh_size = names.size();
        elf.insert(elf.end(), names.begin(), names.end());
    }

    Shdr note{};
    note.sh_name = name_index;
    note.sh_type = SHT_NOTE;
    note.sh_offset = placement.note_offset;
    note.sh_size = note_size;
    note.sh_addralign = 4;
    sections.push_back(note);

    align_to(elf, E::kAlign);
    placement.section_header_offset = elf.size();
    placement.section_count = static_cast<unsigned>(sections.size());
    for (const auto &sh : sections) append(elf, sh);

    eh.e_shoff = placement.section_header_offset;
    eh.e_shnum = static_cast<uint16_t>(sections.size());
    eh.e_shentsize = sizeof(Shdr);
    store_at(elf, 0, eh);
    return placement;
}

} // namespace

ElfNotePlacement add_signature_note(Bytes &elf, const Bytes &envelope, const std::string &section_name) {
    if (elf.size() < EI_NIDENT || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0) throw Failure("not an ELF file");
    if (elf[EI_DATA] != ELFDATA2LSB) throw Failure("only little-endian ELF files are supported");
    if (elf[EI_CLASS] == ELFCLASS32) {
        if (elf.size() + envelope.size() > 0x7FFFFFFFu) throw Failure("the ELF file is too large");
        return add_note<Elf32>(elf, envelope, section_name);
    }
    if (elf[EI_CLASS] == ELFCLASS64) return add_note<Elf64>(elf, envelope, section_name);
    throw Failure("unknown ELF class " + std::to_string(elf[EI_CLASS]));
}

} // namespace cssign
