// Finding the signature envelope of an ELF program: the descriptor of the first note of type
// 0xFEEDFACE named "TALVO SYSTEMS", in section-header order. 32-bit programs are read with
// the 32-bit structures whatever their class says; programs of the 64-bit class with the
// 64-bit ones. Headers are in host byte order.
#include <codesign/diag.h>
#include <codesign/envelope.h>
#include <codesign/fileio.h>
#include <codesign/locate.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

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

// The highest offset of a note whose descriptor offset the 32-bit file calls (and the 32-bit
// envelope offset reported to the caller) can still express.
constexpr std::int64_t kLastNoteOffset = INT32_MAX - static_cast<std::int64_t>(elf::kNoteDescriptorOffset);

// An offset field of the ELF headers as the 32-bit file calls take it. A 32-bit field is read as
// a signed number (0 or less means "the current position", as in code_sign_read_file_data). A
// 64-bit field must lie, with the count bytes it introduces, inside the file and below 2 GiB;
// otherwise it cannot be reached and the result is false.
bool offset_field(const cs::ByteView &fields, std::size_t at, const elf::Layout &layout, std::uint64_t count,
                  std::int64_t file_size, std::int32_t &out) noexcept {
    if (!layout.wide_offsets) {
        std::uint32_t raw = 0;
        (void)fields.u32_native_at(at, raw);
        out = static_cast<std::int32_t>(raw);
        return true;
    }
    std::uint64_t raw = 0;
    (void)fields.copy_to(at, sizeof raw, &raw);
    const std::uint64_t size = static_cast<std::uint64_t>(file_size);
    if (raw > INT32_MAX || raw > size || count > size - raw) {
        return false;
    }
    out = static_cast<std::int32_t>(raw);
    return true;
}

void report_read_failure(const char *function, cs_status status) {
    cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Failed to read file data. (%d) %s", function, static_cast<int>(status),
                   code_sign_decode_error_string(status));
}

struct FoundNote {
    std::int32_t section_offset = 0;
    std::uint32_t name_size = 0;
    std::uint32_t descriptor_size = 0;
};

// The first note of each note section is examined, in section-header order; a note section
// that cannot be reached or read is passed over. function names the reporting operation.
bool find_signature_note(int fd, const char *function, const elf::Layout &layout, const cs::ByteView &sections,
                         std::uint32_t section_count, std::int64_t file_size, FoundNote &note) noexcept {
    for (std::uint32_t i = 0; i < section_count; ++i) {
        cs::ByteView section;
        (void)sections.sub(std::size_t{i} * layout.section_size, layout.section_size, section);
        std::uint32_t type = 0;
        (void)section.u32_native_at(layout.sh_type_offset, type);
        if (type != elf::kSectionTypeNote) {
            continue;
        }
        std::uint8_t note_bytes[elf::kNoteHeaderSize];
        std::int32_t offset = 0;
        cs_status status = cs::status::kFileReadFailure;
        if (offset_field(section, layout.sh_offset_offset, layout, elf::kNoteHeaderSize, file_size, offset) &&
            offset <= kLastNoteOffset) {
            status = code_sign_read_file_data(fd, offset, note_bytes, sizeof note_bytes);
        }
        if (status != cs::status::kOk) {
            report_read_failure(function, status);
            continue;
        }
        const cs::ByteView note_header(note_bytes, sizeof note_bytes);
        std::uint32_t note_type = 0;
        (void)note_header.u32_native_at(8, note_type);
        if (note_type != CS_ELF_NOTE_TYPE) {
            continue;
        }
        note.section_offset = offset;
        (void)note_header.u32_native_at(0, note.name_size);
        (void)note_header.u32_native_at(4, note.descriptor_size);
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
    const elf::Layout &layout = elf::layout_for_class(header_bytes[elf::kClassOffset]);
    const cs::ByteView header(header_bytes, layout.header_size);

    // The 32-bit layout compares with the size as an unsigned 32-bit number.
    const std::uint64_t table_size = std::uint64_t{section_count} * layout.section_size;
    const std::uint64_t size_limit =
        layout.wide_offsets ? static_cast<std::uint64_t>(file_size) : static_cast<std::uint32_t>(file_size);
    if (table_size > size_limit) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Invalid file. Too many sections for file size", __func__);
        return cs::status::kMalformedImage;
    }

    SectionTable table(static_cast<std::uint8_t *>(cs::alloc(table_size)));
    if (!table) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: Unable to malloc %d bytes.", __func__, static_cast<int>(table_size));
        return cs::status::kNoMemoryForVerification;
    }
    std::int32_t table_offset = 0;
    cs_status status = cs::status::kFileReadFailure;
    if (offset_field(header, layout.shoff_offset, layout, table_size, file_size, table_offset)) {
        status = code_sign_read_file_data(fd, table_offset, table.get(), static_cast<std::uint32_t>(table_size));
    }
    if (status != 0) {
        report_read_failure(__func__, status);
        return status;
    }
    const cs::ByteView sections(table.get(), table_size);

    FoundNote note;
    if (!find_signature_note(fd, __func__, layout, sections, section_count, file_size, note)) {
        return cs::status::kSignatureNotPresent;
    }
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: Note name len(n_namesz): %d, Signature Env Len(n_descz): %d\n", __func__,
                   static_cast<int>(note.name_size), static_cast<int>(note.descriptor_size));
    cs_debug_print(CS_DEBUG_VERBOSE, "\n%s: sizeof elf_note_hdr: %d, size of Elf32_Nhdr: %d", __func__,
                   static_cast<int>(sizeof(elf_note_hdr)), static_cast<int>(elf::kNoteHeaderSize));

    char name[elf::kNoteNameSize];
    status = code_sign_read_file_data(fd, note.section_offset + static_cast<std::int32_t>(elf::kNoteHeaderSize), name,
                                      sizeof name);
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

    const std::int32_t descriptor_offset =
        note.section_offset + static_cast<std::int32_t>(elf::kNoteDescriptorOffset);
    const std::int64_t rest = file_size - descriptor_offset;
    if (rest < 0 || note.descriptor_size > rest) {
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
    // The descriptor follows the name: read it from the current position.
    if (code_sign_read_file_data(fd, 0, envelope.get(), note.descriptor_size) != 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: could not read the envelope", __func__);
        return cs::status::kFileReadFailure;
    }
    if (envelope_length != nullptr) {
        *envelope_length = static_cast<std::int32_t>(note.descriptor_size);
    }
    if (envelope_offset != nullptr) {
        *envelope_offset = descriptor_offset;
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
