// SPDX-License-Identifier: Apache-2.0
// Small ELF programs built in memory for the tests that sign and read ELF files, and the field
// writer and reader they use: every multi-byte field is written in the byte order the file's
// EI_DATA byte names, so that a fixture is what it says it is on any host.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cstest {

// The unsigned value v as a field of sizeof(T) bytes at `at` in the given order; the file grows
// to hold it.
template <typename T> void put_field(std::vector<uint8_t> &out, size_t at, T v, std::endian order) {
    if (out.size() < at + sizeof v) out.resize(at + sizeof v);
    for (size_t i = 0; i < sizeof v; ++i) {
        const size_t shift = 8 * (order == std::endian::big ? sizeof v - 1 - i : i);
        out[at + i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift);
    }
}

template <typename T> T get_field(const std::vector<uint8_t> &in, size_t at, std::endian order) {
    if (at > in.size() || in.size() - at < sizeof(T)) throw std::out_of_range("ELF field beyond the file");
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t from = order == std::endian::big ? i : sizeof(T) - 1 - i;
        v = (v << 8) | in[at + from];
    }
    return static_cast<T>(v);
}

// The byte order an ELF file's EI_DATA byte names (host order for anything but 1 and 2).
std::endian elf_order(const std::vector<uint8_t> &file);

// A minimal static program that exits with status 42: ELF header, one PT_LOAD program header
// and the code, no section header table. The machine follows the class and the order:
// i386 (32-bit little-endian), 32-bit PowerPC (big), x86-64 (64-bit little), s390x (64-bit big).
std::vector<uint8_t> tiny_elf(unsigned elf_class, std::endian order);

// The 32-bit little-endian (i386) one.
inline std::vector<uint8_t> tiny_elf32() { return tiny_elf(32, std::endian::little); }

} // namespace cstest
