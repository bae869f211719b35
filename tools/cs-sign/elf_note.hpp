// SPDX-License-Identifier: Apache-2.0
// Adding the signature note to an ELF program: a note section (n_namesz 14, n_descsz = the
// envelope length, n_type 0xFEEDFACE, the name "TALVO SYSTEMS" padded to 16 bytes, then the
// envelope) appended to the file with a new section header table; program headers and loaded
// segments are left as they are, so the program still runs.
#pragma once

#include "bytes.hpp"
#include "files.hpp"

#include <cstdint>
#include <string>

namespace cssign {

inline constexpr uint32_t kSignatureNoteType = 0xFEEDFACE;
inline constexpr char kSignatureNoteName[] = "TALVO SYSTEMS";
inline constexpr size_t kNoteHeaderSize = 12;
inline constexpr size_t kNoteNameField = 16;
inline constexpr size_t kNoteDescriptorOffset = kNoteHeaderSize + kNoteNameField; // 28

struct ElfNotePlacement {
    unsigned elf_class = 0;      // 32 or 64
    uint64_t note_offset = 0;    // sh_offset of the note section
    uint64_t envelope_offset = 0; // note_offset + 28
    uint64_t section_header_offset = 0;
    unsigned section_count = 0;
};

// Lays out the ELF file with its signature note: `header` receives the rewritten ELF header (the
// new first bytes of the file), `tail` what follows the file's own bytes: the note (descriptor =
// `envelope`), a copy of the section name table with the new section's name, `section_name`,
// when the file has one, and the new section header table. Only the headers, the section table
// and the name table are read from the file.
// Everything added is written in the byte order the file's EI_DATA byte names. Throws Failure
// for files that are not ELF files of either encoding or already carry a signature note.
ElfNotePlacement add_signature_note(const InputFile &file, const Bytes &envelope, const std::string &section_name,
                                    Bytes &header, Bytes &tail);

} // namespace cssign
