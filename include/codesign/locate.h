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

/* Finds the signature note of the ELF program open at fd (positioned at its first byte), parses
 * its descriptor into env and reports the descriptor's offset and length in the file. 32-bit
 * and 64-bit programs of either byte order are read, each in the order its EI_DATA byte names
 * (host order when it names neither). fd stays open and owned by the caller; env's buffers are
 * the caller's to release with cs_cleanup_signature_envelope (also after a failed parse). */
CS_API cs_status code_sign_get_elf_envelope(int fd, code_sign_envelope_ *env, int32_t *envelope_offset,
                                            int32_t *envelope_length, int trace);
/* Finds header TLV 12 of the image file at path and parses it into env; returns 0, or 54 with
 * env filled, or a failure. Either output pointer may be null. env's buffers are the caller's
 * to release with cs_cleanup_signature_envelope. */
CS_API cs_status code_sign_get_image_envelope(const char *path, code_sign_envelope_ *env, int32_t *envelope_offset,
                                              int32_t *envelope_length, int verbose);
/* Reads the ELF header at the current position of fd into elf_header, which must hold
 * CS_ELF_HEADER_BUFFER_SIZE bytes (52 are read for a 32-bit program, 64 for a 64-bit one), and
 * stores its e_shnum, in the file's byte order, in section_count. */
CS_API cs_status code_sign_get_number_of_sections(int fd, uint32_t *section_count, void *elf_header);
/* Reads exactly length bytes into buffer: at offset from the start of the file when offset is
 * above 0, else from the current position. */
CS_API cs_status code_sign_read_file_data(int fd, int32_t offset, void *buffer, uint32_t length);
/* Releases a section header table; null is ignored. */
CS_API void code_sign_cleanup_section_hdrs(void *table);

CS_END_DECLS

#endif
