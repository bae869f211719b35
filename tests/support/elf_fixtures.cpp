// SPDX-License-Identifier: Apache-2.0
#include "support/elf_fixtures.hpp"

#include <elf.h>

#include <cstring>
#include <iterator>

namespace cstest {

// The size test comes first, so a file too short to hold the EI_DATA byte gets host order instead
// of a read past its end.
std::endian elf_order(const std::vector<uint8_t> &file) {
    if (file.size() > EI_DATA && file[EI_DATA] == ELFDATA2LSB) return std::endian::little;
    if (file.size() > EI_DATA && file[EI_DATA] == ELFDATA2MSB) return std::endian::big;
    return std::endian::native;
}

namespace {

// The code bytes are already in the target's instruction encoding and are copied as they are,
// never through put_field.
struct Machine {
    uint16_t id;
    uint64_t base;
    std::vector<uint8_t> code; // exit(42)
};

// elf_class must be 32 or 64: another value would pair a 64-bit machine here with the 32-bit
// headers tiny_elf then chooses.
Machine machine_for(unsigned elf_class, std::endian order) {
    const bool big = order == std::endian::big;
    if (elf_class == 32) {
        if (big) return {EM_PPC, 0x10000000, {0x38, 0x00, 0x00, 0x01,   // li r0, 1 (exit)
                                               0x38, 0x60, 0x00, 0x2A,   // li r3, 42
                                               0x44, 0x00, 0x00, 0x02}}; // sc
        return {EM_386, 0x08048000, {0xB8, 1, 0, 0, 0,   // mov eax, 1 (exit)
                                     0xBB, 42, 0, 0, 0,  // mov ebx, 42
                                     0xCD, 0x80}};       // int 0x80
    }
    if (big) return {EM_S390, 0x01000000, {0xA7, 0x29, 0x00, 0x2A, // lghi %r2, 42
                                           0x0A, 0x01}};            // svc 1 (exit)
    return {EM_X86_64, 0x400000, {0xB8, 60, 0, 0, 0,  // mov eax, 60 (exit)
                                  0xBF, 42, 0, 0, 0,  // mov edi, 42
                                  0x0F, 0x05}};       // syscall
}

} // namespace

std::vector<uint8_t> tiny_elf(unsigned elf_class, std::endian order) {
    const bool wide = elf_class == 64;
    const Machine m = machine_for(elf_class, order);
    const size_t ehsize = wide ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const size_t phsize = wide ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr);
    // For x86-64 the entry is 0x400000 + 64 + 56 = 0x400078, and total is 64 + 56 + 12 = 132
    // bytes.
    const uint64_t entry = m.base + ehsize + phsize;
    const uint64_t total = ehsize + phsize + m.code.size();

    // Fields not written below stay zero. That includes p_offset, which makes the segment start at
    // the ELF header.
    std::vector<uint8_t> out(ehsize + phsize, 0);
    std::memcpy(out.data(), ELFMAG, SELFMAG);
    out[EI_CLASS] = wide ? ELFCLASS64 : ELFCLASS32;
    out[EI_DATA] = order == std::endian::big ? ELFDATA2MSB : ELFDATA2LSB;
    out[EI_VERSION] = EV_CURRENT;
    auto u16 = [&](size_t at, uint64_t v) { put_field<uint16_t>(out, at, static_cast<uint16_t>(v), order); };
    auto u32 = [&](size_t at, uint64_t v) { put_field<uint32_t>(out, at, static_cast<uint32_t>(v), order); };
    auto addr = [&](size_t at, uint64_t v) { wide ? put_field<uint64_t>(out, at, v, order) : u32(at, v); };
    // The fields up to e_entry have the same offsets in both classes; those after it shift because
    // e_entry is 8 bytes wide in one and 4 in the other.
    u16(offsetof(Elf32_Ehdr, e_type), ET_EXEC);
    u16(offsetof(Elf32_Ehdr, e_machine), m.id);
    u32(offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
    addr(offsetof(Elf32_Ehdr, e_entry), entry);
    addr(wide ? offsetof(Elf64_Ehdr, e_phoff) : offsetof(Elf32_Ehdr, e_phoff), ehsize);
    u16(wide ? offsetof(Elf64_Ehdr, e_ehsize) : offsetof(Elf32_Ehdr, e_ehsize), ehsize);
    u16(wide ? offsetof(Elf64_Ehdr, e_phentsize) : offsetof(Elf32_Ehdr, e_phentsize), phsize);
    u16(wide ? offsetof(Elf64_Ehdr, e_phnum) : offsetof(Elf32_Ehdr, e_phnum), 1);
    u16(wide ? offsetof(Elf64_Ehdr, e_shentsize) : offsetof(Elf32_Ehdr, e_shentsize),
        wide ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr));

    const size_t ph = ehsize;
    u32(ph + offsetof(Elf32_Phdr, p_type), PT_LOAD);
    // p_flags comes second in the 64-bit program header but after p_memsz in the 32-bit one, so
    // each class needs its own offsets.
    if (wide) {
        u32(ph + offsetof(Elf64_Phdr, p_flags), PF_R | PF_X);
        addr(ph + offsetof(Elf64_Phdr, p_vaddr), m.base);
        addr(ph + offsetof(Elf64_Phdr, p_paddr), m.base);
        addr(ph + offsetof(Elf64_Phdr, p_filesz), total);
        addr(ph + offsetof(Elf64_Phdr, p_memsz), total);
        addr(ph + offsetof(Elf64_Phdr, p_align), 0x1000);
    } else {
        u32(ph + offsetof(Elf32_Phdr, p_vaddr), m.base);
        u32(ph + offsetof(Elf32_Phdr, p_paddr), m.base);
        u32(ph + offsetof(Elf32_Phdr, p_filesz), total);
        u32(ph + offsetof(Elf32_Phdr, p_memsz), total);
        u32(ph + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
        u32(ph + offsetof(Elf32_Phdr, p_align), 0x1000);
    }
    out.insert(out.end(), m.code.begin(), m.code.end());
    return out;
}

} // namespace cstest
