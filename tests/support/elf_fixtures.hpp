// Small ELF programs built in memory for the tests that sign and read ELF files.
#pragma once

#include <cstdint>
#include <vector>

namespace cstest {

// A minimal static i386 program that exits with status 42: ELF header, one PT_LOAD program
// header, and the code (mov eax, 1; mov ebx, 42; int 0x80). No section header table.
std::vector<uint8_t> tiny_elf32();

} // namespace cstest
