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

/* 32-bit ELF note header as the signature note carries it. */
typedef struct elf_note_hdr {
    uint32_t n_namesz;
    uint32_t n_descsz;
    uint32_t n_type;
} elf_note_hdr;

CS_API cs_status code_sign_get_elf_envelope(int fd, code_sign_envelope_ *env, int32_t *envelope_offset,
                                            int32_t *envelope_length, int trace);
CS_API cs_status code_sign_get_image_envelope(const char *path, code_sign_envelope_ *env, int32_t *envelope_offset,
                                              int32_t *envelope_length, int verbose);
CS_API cs_status code_sign_get_number_of_sections(int fd, uint32_t *section_count, void *elf_header);
CS_API cs_status code_sign_read_file_data(int fd, int32_t offset, void *buffer, uint32_t length);
CS_API void code_sign_cleanup_section_hdrs(void *table);

CS_END_DECLS

#endif
