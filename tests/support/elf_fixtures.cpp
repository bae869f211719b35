#include "support/elf_fixtures.hpp"

#include <elf.h>

#include <cstring>
#include <iterator>

namespace cstest {

std::vector<uint8_t> tiny_elf32() {
    const uint32_t base = 0x08048000;
    const uint8_t code[] = {0xB8, 1, 0, 0, 0, 0xBB, 42, 0, 0, 0, 0xCD, 0x80};
    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_386;
    eh.e_version = EV_CURRENT;
    eh.e_entry = base + sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = 1;
    eh.e_shentsize = sizeof(Elf32_Shdr);
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_vaddr = ph.p_paddr = base;
    ph.p_filesz = ph.p_memsz = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) + sizeof code;
    ph.p_flags = PF_R | PF_X;
    ph.p_align = 0x1000;
    std::vector<uint8_t> out(sizeof eh + sizeof ph);
    std::memcpy(out.data(), &eh, sizeof eh);
    std::memcpy(out.data() + sizeof eh, &ph, sizeof ph);
    out.insert(out.end(), std::begin(code), std::end(code));
    return out;
}

} // namespace cstest
