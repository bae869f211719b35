// SPDX-License-Identifier: Apache-2.0
// The small file functions on the way to an ELF program's signature note: reading the ELF
// header with its section count, reading a stretch of the file, releasing a section table.
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/locate.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "common/byte_reader.hpp"
#include "common/status_codes.hpp"
#include "envelope/elf_layout.hpp"


static_assert(CS_ELF_HEADER_BUFFER_SIZE == cs::elf::kLayout64.header_size);

extern "C" {

// elf_header is the caller's buffer of CS_ELF_HEADER_BUFFER_SIZE bytes. The first 52 bytes are
// read from the current position; a 64-bit program's header has 12 more. e_shnum is read in the
// file's own byte order.
cs_status code_sign_get_number_of_sections(int fd, uint32_t *section_count, void *elf_header) {
    if (section_count == nullptr || elf_header == nullptr) {
        return cs::status::kBadCallerArgument;
    }
    auto *bytes = static_cast<uint8_t *>(elf_header);
    constexpr int kFirst = static_cast<int>(cs::elf::kLayout32.header_size);
    const int got = cs_read(fd, bytes, kFirst);
    if (got != kFirst) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: Failed to read the file properly. Bytes read %d, instead of %d", __func__,
                       got, kFirst);
        return cs::status::kFileReadFailure;
    }
    const cs::elf::Layout &layout = cs::elf::layout_for_class(bytes[cs::elf::kClassOffset]);
    const int rest = static_cast<int>(layout.header_size) - kFirst;
    if (rest > 0) {
        const int more = cs_read(fd, bytes + kFirst, static_cast<uint64_t>(rest));
        if (more != rest) {
            cs_debug_print(CS_DEBUG_ERRORS, "%s: Failed to read the file properly. Bytes read %d, instead of %d",
                           __func__, kFirst + (more > 0 ? more : 0), static_cast<int>(layout.header_size));
            return cs::status::kFileReadFailure;
        }
    }
    const cs::ByteView header(bytes, layout.header_size);
    uint16_t shnum = 0;
    if (!cs::elf::field_at(header, layout.shnum_offset, cs::elf::order_for_data(bytes[cs::elf::kDataOffset]), shnum)) {
        return cs::status::kFileReadFailure; // the header read holds the field
    }
    *section_count = shnum;
    return cs::status::kOk;
}

cs_status code_sign_read_file_data(int fd, int32_t offset, void *buffer, uint32_t length) {
    if (offset > 0 && cs_lseek(fd, offset, SEEK_SET) < 0) {
        cs_debug_print(CS_DEBUG_ERRORS, "%s: lseek failure", __func__);
        return cs::status::kFileReadFailure;
    }
    const int got = cs_read(fd, buffer, length);
    if (got < 0 || static_cast<uint32_t>(got) != length) {
        cs_debug_print(CS_DEBUG_ERRORS, "\n%s: File read failure. Actual bytes: %d, Bytes to read: %d, offset: %d",
                       __func__, got, static_cast<int>(length), offset);
        return cs::status::kFileReadFailure;
    }
    return cs::status::kOk;
}

void code_sign_cleanup_section_hdrs(void *table) { std::free(table); }

} // extern "C"
