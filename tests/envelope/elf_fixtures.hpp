// SPDX-License-Identifier: Apache-2.0
// ELF fixtures for the signature note: a 32-bit ELF file written byte by byte in either byte
// order, a 64-bit program compiled at test time, and the step that appends note sections and a
// new section header table to an existing 64-bit program (the way a signing tool adds its note).
// Every field is written in the order the file's EI_DATA byte names.
#pragma once

#include <bit>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/elf_fixtures.hpp"
#include "support/test_support.hpp"
#include "tlv_fixtures.hpp"
#include "support/process.hpp"

namespace envtest {

constexpr uint32_t kSignatureNoteType = 0xFEEDFACE;
constexpr uint32_t kSectionNote = 7;
constexpr uint32_t kSectionProgBits = 1;

using cstest::get_field;
using cstest::put_field;

// A note as the signature note is laid out: 12-byte header (namesz 14 for "TALVO SYSTEMS"),
// a 16-byte name field, then the descriptor. descsz defaults to the descriptor's size.
inline Bytes note(uint32_t type, const Bytes &descriptor, const std::string &name = "TALVO SYSTEMS",
                  long descsz = -1, std::endian order = std::endian::little) {
    Bytes out(28, 0);
    put_field<uint32_t>(out, 0, static_cast<uint32_t>(name.size() + 1), order);
    put_field<uint32_t>(out, 4, descsz < 0 ? static_cast<uint32_t>(descriptor.size()) : static_cast<uint32_t>(descsz),
                        order);
    put_field<uint32_t>(out, 8, type, order);
    std::memcpy(out.data() + 12, name.data(), name.size() < 16 ? name.size() : 16);
    out.insert(out.end(), descriptor.begin(), descriptor.end());
    return out;
}

struct Section {
    uint32_t type;
    Bytes data;
};

// Where the sections of a built ELF file landed.
struct ElfFile {
    Bytes bytes;
    std::endian order = std::endian::little;
    std::vector<uint32_t> offsets; // sh_offset of each given section (the null section excluded)
    uint32_t shoff = 0;
};

// Appends each section's contents at the next multiple of align, noting its offset, and pads
// to the next multiple again where the section header table (shoff) is to start.
inline void append_section_data(ElfFile &f, const std::vector<Section> &sections, size_t align) {
    Bytes &b = f.bytes;
    for (const Section &s : sections) {
        while (b.size() % align != 0) b.push_back(0);
        f.offsets.push_back(static_cast<uint32_t>(b.size()));
        b.insert(b.end(), s.data.begin(), s.data.end());
    }
    while (b.size() % align != 0) b.push_back(0);
    f.shoff = static_cast<uint32_t>(b.size());
}

// A 32-bit ELF file in the given byte order: the 52-byte header, the section contents (4-byte
// aligned), then the section header table: a null section followed by the given ones. Note
// contents are bytes as given: build them with note(..., order) to match.
inline ElfFile elf32(const std::vector<Section> &sections, std::endian order = std::endian::little) {
    ElfFile f;
    f.order = order;
    Bytes &b = f.bytes;
    b.assign(52, 0);
    const uint8_t data = order == std::endian::big ? 2 : 1;
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, data, 1 /* version */};
    std::memcpy(b.data(), ident, sizeof ident);
    put_field<uint16_t>(b, 16, 2, order);                                  // e_type: executable
    put_field<uint16_t>(b, 18, order == std::endian::big ? 20 : 3, order); // e_machine: PowerPC or i386
    put_field<uint32_t>(b, 20, 1, order);                                  // e_version
    put_field<uint16_t>(b, 40, 52, order);                                 // e_ehsize
    put_field<uint16_t>(b, 46, 40, order);                                 // e_shentsize
    append_section_data(f, sections, 4);
    b.insert(b.end(), 40, 0); // the null section
    for (size_t i = 0; i < sections.size(); ++i) {
        Bytes shdr(40, 0);
        put_field<uint32_t>(shdr, 4, sections[i].type, order);
        put_field<uint32_t>(shdr, 16, f.offsets[i], order);
        put_field<uint32_t>(shdr, 20, static_cast<uint32_t>(sections[i].data.size()), order);
        put_field<uint32_t>(shdr, 32, 4, order);
        b.insert(b.end(), shdr.begin(), shdr.end());
    }
    put_field<uint32_t>(b, 32, f.shoff, order);
    put_field<uint16_t>(b, 48, static_cast<uint16_t>(sections.size() + 1), order);
    return f;
}

// Appends the given sections (8-byte aligned) and a copy of the section header table extended
// by their headers to a 64-bit ELF file, and points the ELF header at the new table. The
// program still loads: its segments are untouched.
inline ElfFile append_sections_elf64(const Bytes &program, const std::vector<Section> &sections) {
    if (program.size() < 64 || program[4] != 2) throw std::runtime_error("not a 64-bit ELF file");
    ElfFile f;
    f.order = cstest::elf_order(program);
    const std::endian order = f.order;
    Bytes &b = f.bytes;
    b = program;
    const uint64_t shoff = get_field<uint64_t>(b, 40, order);
    const uint16_t shentsize = get_field<uint16_t>(b, 58, order);
    const uint16_t shnum = get_field<uint16_t>(b, 60, order);
    if (shentsize != 64 || shoff + uint64_t{shnum} * 64 > b.size()) throw std::runtime_error("bad section table");
    const Bytes old_table(b.begin() + static_cast<long>(shoff), b.begin() + static_cast<long>(shoff + shnum * 64u));
    append_section_data(f, sections, 8);
    b.insert(b.end(), old_table.begin(), old_table.end());
    for (size_t i = 0; i < sections.size(); ++i) {
        Bytes shdr(64, 0);
        put_field<uint32_t>(shdr, 4, sections[i].type, order);
        put_field<uint64_t>(shdr, 24, f.offsets[i], order);
        put_field<uint64_t>(shdr, 32, sections[i].data.size(), order);
        put_field<uint64_t>(shdr, 48, 4, order);
        b.insert(b.end(), shdr.begin(), shdr.end());
    }
    put_field<uint64_t>(b, 40, f.shoff, order);
    put_field<uint16_t>(b, 60, static_cast<uint16_t>(shnum + sections.size()), order);
    return f;
}

// Compiles a small C program with the configured C compiler into dir; returns its path.
inline std::string compile_program(const cstest::TempDir &dir, int exit_code) {
    const std::string source = dir.file("program.c");
    cstest::write_file(source, text("int main(void) { return " + std::to_string(exit_code) + "; }\n"));
    const std::string binary = dir.file("program");
    const cstest::RunResult cc = cstest::run_program(cstest::c_compiler(), {"-o", binary, source});
    if (cc.status != 0) throw std::runtime_error("cannot compile with " + cstest::c_compiler() + ": " + cc.err);
    return binary;
}

// Runs a program built for the target and returns its exit status (-1 when it did not exit
// normally).
inline int run_program(const std::string &path) {
    ::chmod(path.c_str(), 0755);
    return cstest::run_target(path, {}).status;
}

} // namespace envtest
