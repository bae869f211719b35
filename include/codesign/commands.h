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
/* lv_label: the board label of the boards whose ROM monitor is signed with LDWM ("QUOR-LV"). */
CS_API extern const char *const lv_label;
/* bad_labels: board labels that read as LDWM boards although their subtype says otherwise. */
CS_API extern const char *const bad_labels[4];
/* code_sign_show_software_authenticity_command: prints the running software report (each
 * entity's signer and verifier) of the local system (module -1) or of module/submodule. */
CS_API void code_sign_show_software_authenticity_command(int module, int submodule);
/* code_sign_show_signer_info: prints the signer block of env (read only, the caller's). 0, or 1
 * for a null env or an envelope without a signer name. */
CS_API int code_sign_show_signer_info(const code_sign_envelope_ *env);
/* platform_get_board_subtype_str: reads the board subtype (at most size - 1 bytes) into buffer
 * and terminates it. 0, or -1 with buffer left empty for a null buffer or an unreadable file. */
CS_API int platform_get_board_subtype_str(char *buffer, int size);
/* code_sign_is_ldwm_board: 1 when the board's ROM monitor is signed with LDWM (by its subtype,
 * else by a published LDWM envelope), 0 otherwise. */
CS_API int code_sign_is_ldwm_board(void);

/* ---- Boot-up verification record ---- */
/* cs_save_bootup_verification_info: appends the boot-up record of the file at path (null: an
 * empty name) and the signer of env (null: none) to the record file, in one write under a lock
 * waited for a bounded time; nothing is written when the file cannot be opened or locked, and a
 * write that stops part way is cut off again. Failures are reported, not returned. */
CS_API void cs_save_bootup_verification_info(const char *path, const code_sign_envelope_ *env);
/* cs_save_bootup_verification_from_envptr: parses and validates the length bytes at envelope,
 * then appends the record as cs_save_bootup_verification_info does. 0, or the parse status
 * (nothing written). */
CS_API cs_status cs_save_bootup_verification_from_envptr(const char *path, const uint8_t *envelope, int32_t length);
/* cs_get_base_pkg_name: the base package's name from the package information file, as a heap
 * text the caller releases with free(), or null when the file or the line is missing. */
CS_API char *cs_get_base_pkg_name(void);
/* cs_get_base_pkg_version: the base package's build version, as cs_get_base_pkg_name. */
CS_API char *cs_get_base_pkg_version(void);
/* code_sign_get_image_version: writes the ROM monitor (bootloader), system image and base
 * package versions into the three buffers; each non-null buffer holds
 * CS_IMAGE_VERSION_BUFFER_SIZE bytes and longer texts are cut. */
CS_API void code_sign_get_image_version(char *bootloader_version, char *system_version, char *base_pkg_version);
/* code_sign_secureboot_get_hashes: reads the three secure-boot hashes (microloader 32 bytes,
 * bootloader up to 64, package 64) into the caller's buffers and stores their lengths. 1 when
 * all three were read, 0 (reported) as soon as one is missing or too short. */
CS_API int code_sign_secureboot_get_hashes(uint8_t *ml_hash, uint32_t *ml_hash_len, uint8_t *bootloader_hash,
                                           uint32_t *bootloader_hash_len, uint8_t *pkg_hash, uint32_t *pkg_hash_len);

/* ---- Key storage report ---- */
/* code_sign_show_software_authenticity_keys_command: prints every key record of the primary,
 * revocation and backup storages as a numbered block, then a summary line when storages hold
 * no usable key. */
CS_API void code_sign_show_software_authenticity_keys_command(void);

/* ---- Dispatcher, file verification and URL display ---- */
/* cs_show_commands: runs command "1" (key storage report), "2" (the signer report of the file
 * argument), "3" (running software report), "4" (verify the package file argument: reports
 * the outcome, writes the result file and returns the verification status) or "5" (running
 * software report of module "N/M"). Every command but "4" returns 0; an unknown command prints
 * its name and returns 0. */
CS_API cs_status cs_show_commands(const char *command, const char *argument, uint32_t verbose);
/* code_sign_show_software_authenticity_url_command: prints the signer report of the file named
 * by argument (a device file name, "bootflash:..."). */
CS_API void code_sign_show_software_authenticity_url_command(const char *argument);
/* convert_filename_from_quor_to_linux: the Linux path of a device file name ("bootflash:a.pkg"),
 * as a heap text the caller releases with free(), or null (reported) for a null name, a name
 * without a device or one the platform refuses. */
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

/* cs_verify_package_with_findings: cs_show_commands("4", name, verbose), which reports the status
 * and writes the result file, also filling findings (reset first; release it with
 * cs_cleanup_package_findings). Returns the verification status, or 3 for a null findings. */
CS_API cs_status cs_verify_package_with_findings(const char *name, uint32_t verbose, cs_package_findings *findings);
/* cs_cleanup_package_findings: releases the envelope buffers that findings holds; a null
 * findings is ignored. */
CS_API void cs_cleanup_package_findings(cs_package_findings *findings);

/* cs_verify_digital_signature_file_with_findings: cs_verify_digital_signature_file (verify.h),
 * which opens the file at filename and verifies it with the envelope at env_offset/env_size,
 * also filling findings (reset first; release it with cs_cleanup_package_findings). The
 * envelope's place is set once it was found to lie inside the file, the envelope once it parsed
 * and validated (also when the verification failed later), the digest once the file was hashed;
 * the envelope's place is -1/-1 and the rest zero when the file could not be opened or the place
 * lies outside it. Returns the verification status, or 3 for a null findings. */
CS_API cs_status cs_verify_digital_signature_file_with_findings(const char *filename, int32_t env_offset,
                                                                int32_t env_size, uint32_t verbose, uint32_t kvo_md5,
                                                                uint32_t operation_type,
                                                                cs_package_findings *findings);

/* ---- Virtual-machine package commands ---- */
/* cs_show_vman_commands: command "4" verifies the package at package_path against the detached
 * envelope at envelope_path and reports the outcome under display_name; "2" prints the signer
 * of the envelope; any other command does nothing more. The result is NOT the verification's:
 * it is the envelope's parse status (0, or 54 for an envelope with fields missing; command "2"
 * returns the signer report's result), and the outcome of a verification reaches the operator
 * through its report only. Once the envelope has parsed (0 or 54), BOTH FILES ARE DELETED,
 * whatever the outcome; an envelope that does not parse returns its status and deletes
 * nothing. */
CS_API cs_status cs_show_vman_commands(const char *command, const char *display_name, const char *package_path,
                                       const char *envelope_path, uint32_t verbose);

/* ---- For platform layers; not for new callers ---- */
/* verify_vman_package_internal: the verification step of cs_show_vman_commands: joins the
 * package and its envelope file into one buffer (the envelope last) and verifies it. Returns
 * the verification status (15 a file that cannot be opened, 8 an unusable file, 13 a package too
 * large); deletes nothing. */
CS_API cs_status verify_vman_package_internal(const char *package_path, const char *envelope_path,
                                              uint32_t operation_type, uint32_t verbose);

CS_END_DECLS

#endif
