// SPDX-License-Identifier: Apache-2.0
#include "elf_note.hpp"

#include "errors.hpp"
#include "files.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <elf.h>
#include <vector>

namespace cssign {

namespace {

// The byte order of the file's multi-byte fields. Structures are read into host-order copies and
// written back in the file's order, so the rest of this file deals in host values only.
struct Order {
    bool swap; // the file's order is not the host's

    template <typename T> T operator()(T value) const {
        if constexpr (sizeof(T) > 1) {
            if (swap) {
                uint8_t bytes[sizeof(T)];
                std::memcpy(bytes, &value, sizeof(T));
                std::reverse(std::begin(bytes), std::end(bytes));
                std::memcpy(&value, bytes, sizeof(T));
            }
        }
        return value;
    }
};

// Every multi-byte field of the structures cs-sign reads and writes, turned by `order`.
template <typename Ehdr> void turn_header(Ehdr &h, const Order &order) {
    h.e_type = order(h.e_type);
    h.e_machine = order(h.e_machine);
    h.e_version = order(h.e_version);
    h.e_entry = order(h.e_entry);
    h.e_phoff = order(h.e_phoff);
    h.e_shoff = order(h.e_shoff);
    h.e_flags = order(h.e_flags);
    h.e_ehsize = order(h.e_ehsize);
    h.e_phentsize = order(h.e_phentsize);
    h.e_phnum = order(h.e_phnum);
    h.e_shentsize = order(h.e_shentsize);
    h.e_shnum = order(h.e_shnum);
    h.e_shstrndx = order(h.e_shstrndx);
}

// One line per field, as in turn_header above: the section header and the file header are
// different structures, so each lists its own fields.
template <typename Shdr> void turn_section(Shdr &s, const Order &order) {
    s.sh_name = order(s.sh_name);
    s.sh_type = order(s.sh_type);
    s.sh_flags = order(s.sh_flags);
    s.sh_addr = order(s.sh_addr);
    s.sh_offset = order(s.sh_offset);
    s.sh_size = order(s.sh_size);
    s.sh_link = order(s.sh_link);
    s.sh_info = order(s.sh_info);
    s.sh_addralign = order(s.sh_addralign);
    s.sh_entsize = order(s.sh_entsize);
}

void turn(Elf32_Ehdr &h, const Order &order) { turn_header(h, order); }
void turn(Elf64_Ehdr &h, const Order &order) { turn_header(h, order); }
void turn(Elf32_Shdr &s, const Order &order) { turn_section(s, order); }
void turn(Elf64_Shdr &s, const Order &order) { turn_section(s, order); }
void turn(uint32_t &v, const Order &order) { v = order(v); }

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

// The ELF file being given its note: the file's own bytes stay where they are and are read
// from it as needed; the rewritten ELF header and the bytes appended after the file are held
// here.
struct ElfView {
    const InputFile &file;
    Bytes &header; // the new first bytes of the file
    Bytes &tail;   // what follows the file
    [[nodiscard]] uint64_t size() const { return file.size() + tail.size(); }
};

// A structure of the file at offset, in host order.
template <typename T>
T load(const ElfView &elf, uint64_t offset, const Order &order) {
    if (offset > elf.file.size() || elf.file.size() - offset < sizeof(T)) throw Failure("truncated ELF file");
    T value;
    uint8_t raw[sizeof(T)];
    elf.file.read_at(offset, raw);
    std::memcpy(&value, raw, sizeof(T));
    turn(value, order);
    return value;
}

// A host-order structure in the file's order.
template <typename T>
void append(Bytes &bytes, T value, const Order &order) {
    turn(value, order);
    const auto *p = reinterpret_cast<const uint8_t *>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

template <typename T>
void append(ElfView &elf, const T &value, const Order &order) {
    append(elf.tail, value, order);
}

void align_to(ElfView &elf, size_t alignment) {
    while (elf.size() % alignment != 0) elf.tail.push_back(0);
}

// The section name tables of programs hold a few hundred bytes; this bounds the copy.
constexpr uint64_t kMaxSectionNames = 16u << 20;

template <typename E>
ElfNotePlacement add_note(ElfView &elf, const Bytes &envelope, const std::string &section_name, const Order &order) {
    using Ehdr = typename E::Ehdr;
    using Shdr = typename E::Shdr;
    auto eh = load<Ehdr>(elf, 0, order);
    if (eh.e_shnum == 0 && eh.e_shoff != 0) throw Failure("extended section numbering is not supported");
    if (eh.e_shnum != 0 && eh.e_shentsize != sizeof(Shdr)) throw Failure("unexpected section header size");
    if (eh.e_shstrndx == SHN_XINDEX) throw Failure("extended section name index is not supported");
    if (eh.e_shnum >= SHN_LORESERVE - 1) throw Failure("too many sections");

    std::vector<Shdr> sections;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        auto sh = load<Shdr>(elf, eh.e_shoff + uint64_t{i} * sizeof(Shdr), order);
        if (sh.sh_type == SHT_NOTE && sh.sh_size >= kNoteHeaderSize) {
            auto type = load<uint32_t>(elf, sh.sh_offset + 8, order);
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
    append(elf, static_cast<uint32_t>(sizeof kSignatureNoteName), order); // 14, the terminating zero included
    append(elf, static_cast<uint32_t>(envelope.size()), order);
    append(elf, kSignatureNoteType, order);
    uint8_t name[kNoteNameField] = {};
    std::memcpy(name, kSignatureNoteName, sizeof kSignatureNoteName);
    elf.tail.insert(elf.tail.end(), std::begin(name), std::end(name));
    elf.tail.insert(elf.tail.end(), envelope.begin(), envelope.end());
    const uint64_t note_size = elf.size() - placement.note_offset;
    align_to(elf, 4);

    // A copy of the section name table with the new name, when the file has one.
    uint32_t name_index = 0;
    if (eh.e_shstrndx != SHN_UNDEF && eh.e_shstrndx < sections.size()) {
        Shdr &strtab = sections[eh.e_shstrndx];
        if (strtab.sh_offset > elf.file.size() || elf.file.size() - strtab.sh_offset < strtab.sh_size)
            throw Failure("the section name table lies outside the file");
        if (strtab.sh_size > kMaxSectionNames) throw Failure("the section name table is larger than 16 MiB");
        Bytes names(static_cast<size_t>(strtab.sh_size));
        elf.file.read_at(strtab.sh_offset, names);
        if (names.empty()) names.push_back(0);
        name_index = static_cast<uint32_t>(names.size());
        names.insert(names.end(), section_name.begin(), section_name.end());
        names.push_back(0);
        strtab.sh_offset = elf.size();
        strtab.sh_size = names.size();
        elf.tail.insert(elf.tail.end(), names.begin(), names.end());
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
    for (const auto &sh : sections) append(elf, sh, order);

    eh.e_shoff = placement.section_header_offset;
    eh.e_shnum = static_cast<uint16_t>(sections.size());
    eh.e_shentsize = sizeof(Shdr);
    elf.header.clear();
    append(elf.header, eh, order);
    return placement;
}

} // namespace

ElfNotePlacement add_signature_note(const InputFile &file, const Bytes &envelope, const std::string &section_name,
                                    Bytes &header, Bytes &tail) {
    uint8_t ident[EI_NIDENT] = {};
    if (file.size() < EI_NIDENT) throw Failure("'" + file.path() + "' is not an ELF file");
    file.read_at(0, ident);
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) throw Failure("'" + file.path() + "' is not an ELF file");
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
        throw Failure("unknown ELF data encoding " + std::to_string(ident[EI_DATA]));
    const std::endian file_order = ident[EI_DATA] == ELFDATA2MSB ? std::endian::big : std::endian::little;
    const Order order{file_order != std::endian::native};
    ElfView elf{file, header, tail};
    if (ident[EI_CLASS] == ELFCLASS32) {
        if (file.size() + envelope.size() > 0x7FFFFFFFu) throw Failure("the ELF file is too large");
        return add_note<Elf32>(elf, envelope, section_name, order);
    }
    if (ident[EI_CLASS] == ELFCLASS64) return add_note<Elf64>(elf, envelope, section_name, order);
    throw Failure("unknown ELF class " + std::to_string(ident[EI_CLASS]));
}

} // namespace cssign
