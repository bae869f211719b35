/* SPDX-License-Identifier: Apache-2.0 */
/* Operator commands: software authenticity reports, the command dispatcher, virtual-machine
 * package commands and the boot-up verification record. */
#ifndef CODESIGN_COMMANDS_H
#define CODESIGN_COMMANDS_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/envelope.h>

CS_BEGIN_DECLS

/* Output sizes of code_sign_get_image_version: each buffer must hold this many bytes; the
 * texts written are cut to fit, zero byte included. */
#define CS_IMAGE_VERSION_BUFFER_SIZE 128u

/* ---- Running software report ---- */
CS_API extern const char *const lv_label;       /* "QUOR-LV" */
CS_API extern const char *const bad_labels[4];
CS_API void code_sign_show_software_authenticity_command(int module, int submodule);
CS_API int code_sign_show_signer_info(const code_sign_envelope_ *env);
CS_API int platform_get_board_subtype_str(char *buffer, int size);
CS_API int code_sign_is_ldwm_board(void);

/* ---- Boot-up verification record ---- */
CS_API void cs_save_bootup_verification_info(const char *path, const code_sign_envelope_ *env);
CS_API cs_status cs_save_bootup_verification_from_envptr(const char *path, const uint8_t *envelope, int32_t length);
/* Return a heap text the caller releases with free(), or null. */
CS_API char *cs_get_base_pkg_name(void);
CS_API char *cs_get_base_pkg_version(void);
CS_API void code_sign_get_image_version(char *bootloader_version, char *system_version, char *base_pkg_version);
CS_API int code_sign_secureboot_get_hashes(uint8_t *ml_hash, uint32_t *ml_hash_len, uint8_t *bootloader_hash,
                                           uint32_t *bootloader_hash_len, uint8_t *pkg_hash, uint32_t *pkg_hash_len);

/* ---- Key storage report ---- */
CS_API void code_sign_show_software_authenticity_keys_command(void);

/* ---- Dispatcher, file verification and URL display ---- */
CS_API cs_status cs_show_commands(const char *command, const char *argument, uint32_t verbose);
CS_API void code_sign_show_software_authenticity_url_command(const char *argument);
/* A heap text the caller releases with free(), or null. */
CS_API char *convert_filename_from_quor_to_linux(const char *name);

/* What a verification found in a file (the package verification command, or the file entry
 * point): where its envelope lies, the envelope that was verified (parsed from the very bytes
 * that were hashed) and the digest computed. */
typedef struct cs_package_findings_ {
    int32_t envelope_offset;      /* -1 while no envelope was located */
    int32_t envelope_size;        /* -1 while no envelope was located */
    int32_t envelope_parsed;      /* non-zero: envelope is filled; release it with cs_cleanup_package_findings */
    int32_t digest_computed;      /* non-zero: digest holds the SHA-512 of the file */
    code_sign_envelope_ envelope;
    uint8_t digest[64];
} cs_package_findings;

/* cs_show_commands("4", name, verbose), which reports the status and writes the result file,
 * also filling findings (reset first). Returns the verification status, or 3 for a null
 * findings. */
CS_API cs_status cs_verify_package_with_findings(const char *name, uint32_t verbose, cs_package_findings *findings);
/* Releases the envelope buffers that findings holds; a null findings is ignored. */
CS_API void cs_cleanup_package_findings(cs_package_findings *findings);

/* cs_verify_digital_signature_file (verify.h), which opens the file at filename and verifies it
 * with the envelope at env_offset/env_size, also filling findings (reset first; release it with
 * cs_cleanup_package_findings). The envelope's place is set once it was found to lie inside the
 * file, the envelope once it parsed and validated (also when the verification failed later),
 * the digest once the file was hashed; the envelope's place is -1/-1 and the rest zero when the
 * file could not be opened or the place lies outside it. Returns the verification status, or 3
 * for a null findings. */
CS_API cs_status cs_verify_digital_signature_file_with_findings(const char *filename, int32_t env_offset,
                                                                int32_t env_size, uint32_t verbose, uint32_t kvo_md5,
                                                                uint32_t operation_type,
                                                                cs_package_findings *findings);

/* ---- Virtual-machine package commands ---- */
CS_API cs_status cs_show_vman_commands(const char *command, const char *display_name, const char *package_path,
                                       const char *envelope_path, uint32_t verbose);
CS_API cs_status verify_vman_package_internal(const char *package_path, const char *envelope_path,
                                              uint32_t operation_type, uint32_t verbose);

CS_END_DECLS

#endif
