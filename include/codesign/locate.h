/* SPDX-License-Identifier: Apache-2.0 */
/* Finding envelopes in ELF programs (the signature note) and image files (header TLV 12). */
#ifndef CODESIGN_LOCATE_H
#define CODESIGN_LOCATE_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/envelope.h>

CS_BEGIN_DECLS

#define CS_ELF_NOTE_TYPE 0xFEEDFACEu
#define CS_ELF_NOTE_NAME "TALVO SYSTEMS"
#define CS_IMAGE_ENVELOPE_TLV_TYPE 12u
/* Bytes the elf_header buffer of code_sign_get_number_of_sections must hold: a 64-bit ELF
 * header (a 32-bit one fills the first 52). */
#define CS_ELF_HEADER_BUFFER_SIZE 64

/* 32-bit ELF note header as the signature note carries it. */
typedef struct elf_note_hdr {
    uint32_t n_namesz;
    uint32_t n_descsz;
    uint32_t n_type;
} elf_note_hdr;

/* code_sign_get_elf_envelope: finds the signature note of the ELF program open at fd
 * (positioned at its first byte), parses its descriptor into env and reports the descriptor's
 * offset and length in the file. 32-bit and 64-bit programs of either byte order are read, each
 * in the order its EI_DATA byte names (host order when it names neither). 0, or 54 with env
 * filled; 4 when the program has no signature note, 9 for content that breaks the ELF format,
 * 16 a failed read, 17 no memory, 3 a null argument, else the envelope's parse status. fd stays
 * open and owned by the caller; env's buffers are the caller's to release with
 * cs_cleanup_signature_envelope (also after a failed parse). */
CS_API cs_status code_sign_get_elf_envelope(int fd, code_sign_envelope_ *env, int32_t *envelope_offset,
                                            int32_t *envelope_length, int trace);
/* code_sign_get_image_envelope: finds header TLV 12 of the image file at path and parses it
 * into env. 0, or 54 with env filled; 4 when the header has no envelope, 9 for a header that
 * breaks its format, 15 a file that cannot be opened, 16 a failed read, 2 no memory, 3 a null
 * argument, else the envelope's parse status. Either output pointer may be null. env's buffers
 * are the caller's to release with cs_cleanup_signature_envelope. */
CS_API cs_status code_sign_get_image_envelope(const char *path, code_sign_envelope_ *env, int32_t *envelope_offset,
                                              int32_t *envelope_length, int verbose);
/* code_sign_get_number_of_sections: reads the ELF header at the current position of fd into
 * elf_header, which must hold CS_ELF_HEADER_BUFFER_SIZE bytes (52 are read for a 32-bit program,
 * 64 for a 64-bit one), and stores its e_shnum, in the file's byte order, in section_count.
 * 0, 16 when the header cannot be read whole, 3 a null argument. */
CS_API cs_status code_sign_get_number_of_sections(int fd, uint32_t *section_count, void *elf_header);
/* code_sign_read_file_data: reads exactly length bytes into buffer (caller-owned): at offset
 * from the start of the file when offset is above 0, else from the current position. 0, or 16
 * when a seek or read fails or the file ends first. */
CS_API cs_status code_sign_read_file_data(int fd, int32_t offset, void *buffer, uint32_t length);
/* code_sign_cleanup_section_hdrs: releases a section header table; null is ignored. */
CS_API void code_sign_cleanup_section_hdrs(void *table);

CS_END_DECLS

#endif
