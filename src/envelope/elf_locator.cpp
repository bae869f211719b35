// SPDX-License-Identifier: Apache-2.0
// Finding the signature envelope of an ELF program: the descriptor of the first note of type
// 0xFEEDFACE named "TALVO SYSTEMS", in section-header order. 32-bit programs are read with
// the 32-bit structures whatever their class says; programs of the 64-bit class with the
// 64-bit ones. Headers, section headers and notes are read in the file's own byte order (its
// EI_DATA byte; host order when it names neither). Every offset and size taken from the file is
// checked against the file before anything is read there or allocated for it.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/fileio.h>
#include <codesign/locate.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "common/alloc.hpp"
#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "envelope/elf_layout.hpp"

namespace {

namespace elf = cs::elf;

struct SectionTableDeleter {
    void operator()(std::uint8_t *table) const noexcept { code_sign_cleanup_section_hdrs(table); }
};
using SectionTable = std::unique_ptr<std::uint8_t, SectionTableDeleter>;

// The highest offset of a note whose descriptor offset the file calls (and the 32-bit envelope
// offset reported to the caller) can still express.
constexpr std::uint64_t kLastNoteOffset = INT32_MAX - elf::kNoteDescriptorOffset;

// How the headers of the file at hand are read.
struct Reading {
    const elf::Layout &layout;
    std::endian order;
    std::uint64_t file_size;
};

// An offset field of the ELF headers (unsigned, 32- or 64-bit by the layout). It must lie, with
// the count bytes it introduces, inside the file and at most at last; otherwise it cannot be
// reached and the result is false.
bool offset_field(const cs::ByteView &fields, std::size_t at, const Reading &r, std::uint64_t count,
                  std::uint64_t last, std::uint32_t &out) noexcept {
    std::uint64_t raw = 0;
    std::uint32_t narrow = 0;
    const bool read = r.layout.wide_offsets ? elf::field_at(fields, at, r.order, raw)
                                            : elf::field_at(fields, at, r.order, narrow);
    if (!read) {
        return false;
    }
    if (!r.layout.wide_offsets) {
        raw = narrow;
    }
    if (raw > last || raw > r.file_size || count > r.file_size - raw) {
        return false;
    }
    out = static_cast<std::uint32_t>(raw);
    return true;
}

// Reads length bytes at offset from the start of the file. The file call reads from the current
// position for offset 0, so the start is sought first.
cs_status read_at(int fd, std::uint32_t offset, void *buffer, std::uint32_t length) noexcept {
    if (offset == 0 && cs_lseek(fd, 0, SEEK_SET) < 0) {
        return cs::status::kFileReadFailure;
    }
    return code_sign_read_file_data(fd, static_cast<std::int32_t>(offset), buffer, length);
}

void report_read_failure(const char *function, cs_status status) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to read file data. (%d) %s", function, static_cast<int>(status),
                   code_sign_decode_error_string(status));
}

struct FoundNote {
    std::uint32_t section_offset = 0;
    std::uint32_t name_size = 0;
    std::uint32_t descriptor_size = 0;
};

// The first note of each note section is examined, in section-header order; a note section
// that cannot be reached or read is passed over. function names the reporting operation.
bool find_signature_note(int fd, const char *function, const Reading &r, const cs::ByteView &sections,
                         std::uint32_t section_count, FoundNote &note) noexcept {
    for (std::uint32_t i = 0; i < section_count; ++i) {
        // The table holds section_count headers, each with its type.
        cs::ByteView section;
        std::uint32_t type = 0;
        if (!sections.sub(std::size_t{i} * r.layout.section_size, r.layout.section_size, section) ||
            !elf::field_at(section, r.layout.sh_type_offset, r.order, type) || type != elf::kSectionTypeNote) {
            continue;
        }
        std::uint8_t note_bytes[elf::kNoteHeaderSize];
        std::uint32_t offset = 0;
        cs_status status = cs::status::kFileReadFailure;
        if (offset_field(section, r.layout.sh_offset_offset, r, elf::kNoteHeaderSize, kLastNoteOffset, offset)) {
            status = read_at(fd, offset, note_bytes, sizeof note_bytes);
        }
        if (status != cs::status::kOk) {
            report_read_failure(function, status);
            continue;
        }
        const cs::ByteView note_header(note_bytes, sizeof note_bytes);
        // The note header's three fields lie in the bytes read.
        std::uint32_t note_type = 0;
        std::uint32_t name_size = 0;
        std::uint32_t descriptor_size = 0;
        if (!elf::field_at(note_header, 8, r.order, note_type) || note_type != CS_ELF_NOTE_TYPE ||
            !elf::field_at(note_header, 0, r.order, name_size) ||
            !elf::field_at(note_header, 4, r.order, descriptor_size)) {
            continue;
        }
        note = FoundNote{offset, name_size, descriptor_size};
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s:SHA2 Note Section found at iter: %d", function, static_cast<int>(i));
        return true;
    }
    return false;
}

} // namespace

extern "C" {

cs_status code_sign_get_elf_envelope(int fd, code_sign_envelope_ *env, int32_t *envelope_offset,
                                     int32_t *envelope_length, int trace) {
    if (trace != 0) {
        cs_debug_print(CS_DEBUG_VERBOSE, "\n%s Start, fd(%d) ", __func__, fd);
    }
    if (env == nullptr) {
        cs_debug_print(CS_DEBUG_ERRORS, "Invalid Argument in %s.\n", __func__);
        return cs::status::kBadCallerArgument;
    }
    const std::int64_t file_size = cs_fd_get_size(fd);
    if (file_size < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: File size (%d) cannot be less than zero.", __func__,
                       static_cast<int>(file_size));
        return cs::status::kMalformedImage;
    }

    std::uint8_t header_bytes[CS_ELF_HEADER_BUFFER_SIZE] = {};
    std::uint32_t section_count = 0;
    if (code_sign_get_number_of_sections(fd, &section_count, header_bytes) != 0 || section_count == 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Invalid file. Number of sections cannot be zero", __func__);
        return cs::status::kMalformedImage;
    }
    const Reading reading{elf::layout_for_class(header_bytes[elf::kClassOffset]),
                          elf::order_for_data(header_bytes[elf::kDataOffset]), static_cast<std::uint64_t>(file_size)};
    const elf::Layout &layout = reading.layout;
    const cs::ByteView header(header_bytes, layout.header_size);

    const std::uint64_t table_size = std::uint64_t{section_count} * layout.section_size;
    if (table_size > reading.file_size) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Invalid file. Too many sections for file size", __func__);
        return cs::status::kMalformedImage;
    }
    std::uint32_t table_offset = 0;
    if (!offset_field(header, layout.shoff_offset, reading, table_size, INT32_MAX, table_offset)) {
        report_read_failure(__func__, cs::status::kFileReadFailure);
        return cs::status::kFileReadFailure;
    }

    SectionTable table(static_cast<std::uint8_t *>(cs::alloc(table_size)));
    if (!table) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", __func__, static_cast<int>(table_size));
        return cs::status::kNoMemoryForVerification;
    }
    cs_status status = read_at(fd, table_offset, table.get(), static_cast<std::uint32_t>(table_size));
    if (status != 0) {
        report_read_failure(__func__, status);
        return status;
    }
    const cs::ByteView sections(table.get(), table_size);

    FoundNote note;
    if (!find_signature_note(fd, __func__, reading, sections, section_count, note)) {
        return cs::status::kSignatureNotPresent;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Note name len(n_namesz): %d, Signature Env Len(n_descz): %d\n", __func__,
                   static_cast<int>(note.name_size), static_cast<int>(note.descriptor_size));
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: sizeof elf_note_hdr: %d, size of Elf32_Nhdr: %d", __func__,
                   static_cast<int>(sizeof(elf_note_hdr)), static_cast<int>(elf::kNoteHeaderSize));

    char name[elf::kNoteNameSize];
    status = read_at(fd, note.section_offset + static_cast<std::uint32_t>(elf::kNoteHeaderSize), name, sizeof name);
    if (status != 0) {
        report_read_failure(__func__, status);
        return status;
    }
    name[sizeof name - 1] = '\0';
    if (std::strcmp(name, CS_ELF_NOTE_NAME) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: (%s) does not match the note name in the envelope.", __func__,
                       CS_ELF_NOTE_NAME);
        return cs::status::kMalformedImage;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Note Name:(%s) found.", __func__, name);

    // The name was read, so the descriptor offset lies inside the file.
    const std::uint32_t descriptor_offset =
        note.section_offset + static_cast<std::uint32_t>(elf::kNoteDescriptorOffset);
    const std::uint64_t rest = reading.file_size - descriptor_offset;
    if (note.descriptor_size > rest || note.descriptor_size > INT32_MAX) {
        cs_debug_print(CS_DEBUG_ERRORS,
                       "\n%s: envelope size (%d), should not be greater than filesize - envelope offet (%d", __func__,
                       static_cast<int>(note.descriptor_size), static_cast<int>(rest));
        return cs::status::kMalformedImage;
    }
    cs::HeapPtr<std::uint8_t> envelope(static_cast<std::uint8_t *>(cs::alloc(note.descriptor_size)));
    if (!envelope) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", __func__,
                       static_cast<int>(note.descriptor_size));
        return cs::status::kNoMemoryForVerification;
    }
    // The descriptor follows the name; it is read where it was found, the offset that is reported.
    if (read_at(fd, descriptor_offset, envelope.get(), note.descriptor_size) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: could not read the envelope", __func__);
        return cs::status::kFileReadFailure;
    }
    if (envelope_length != nullptr) {
        *envelope_length = static_cast<std::int32_t>(note.descriptor_size);
    }
    if (envelope_offset != nullptr) {
        *envelope_offset = static_cast<std::int32_t>(descriptor_offset);
    }

    status = cs_parse_signature_envelope(envelope.get(), static_cast<std::int32_t>(note.descriptor_size), env);
    if (status != 0 && status != cs::status::kEnvMissingFields) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to parse the Signature Envelope.", __func__);
        cs_cleanup_signature_envelope(env);
        return status;
    }
    envelope.reset();
    if (cs_debug_verbose != 0) {
        cs_dump_envelope_content(env);
    }
    return cs::status::kOk;
}

} // extern "C"
