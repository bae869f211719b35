/* SPDX-License-Identifier: Apache-2.0 */
/* The verification engine: image hashing, verification against key storage, the entry points
 * and signed-hash verification. */
#ifndef CODESIGN_VERIFY_H
#define CODESIGN_VERIFY_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/crypto.h>
#include <codesign/envelope.h>
#include <codesign/keys.h>

CS_BEGIN_DECLS

/* Operation types. CS_OP_VERIFIER is tested by equality; CS_OP_BOOT and CS_OP_BOOT_RECORD
 * together form the boot scenario (operation_type & 0x60); the others are single bits. */
#define CS_OP_VERIFIER 16u
#define CS_OP_BOOT 32u
#define CS_OP_BOOT_RECORD 64u
#define CS_OP_ZERO_HEADER 256u
#define CS_OP_SOFTWARE_KEYS 512u
#define CS_OP_BOOT_SCENARIO_MASK 0x60u

/* One piece of an image formed by a list of buffers; the list has no count or terminator. */
typedef struct code_sign_buflist {
    const uint8_t *data;
    int32_t length;
} code_sign_buflist;

/* Verification options that callers pass to the entry points as separate arguments. */
typedef struct cs_verify_arg {
    uint32_t kvo_md5;
    uint32_t operation_type;
    const char *desc_name; /* not owned */
} cs_verify_arg;

/* ---- Image hashing ---- */
CS_API cs_status code_sign_compute_sha512(int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                          uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5);
CS_API cs_status code_sign_compute_sha512_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset,
                                                 int32_t second_offset, uint16_t skip_length, uint8_t *digest,
                                                 uint32_t verbose, uint32_t operation_type);
CS_API cs_status code_sign_compute_sha512_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                                  int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                                  uint8_t *digest, uint32_t verbose, uint32_t operation_type);
CS_API cs_status code_sign_copy_data_from_buflist(uint8_t *dst, const code_sign_buflist *buflist, int32_t total_size,
                                                  int32_t offset, int32_t length);
CS_API void display_hash_progress(int32_t total, int32_t position, int direct);

/* ---- Verification against key storage ---- */
CS_API cs_status code_sign_verify_signature(const code_sign_envelope_ *env, const uint8_t *digest,
                                            uint32_t operation_type, int verbose);
CS_API cs_status code_sign_verify_signature_internal(const code_sign_envelope_ *env, const uint8_t *digest,
                                                     uint8_t *max_version, uint8_t *key_buffer,
                                                     int32_t key_buffer_size, uint32_t operation_type, int verbose);
CS_API cs_status code_sign_verify_signature_internal_v2(const code_sign_envelope_ *env, const uint8_t *digest,
                                                        uint8_t *max_version, uint8_t *key_buffer,
                                                        int32_t key_buffer_size, uint32_t operation_type, int verbose);
CS_API cs_status code_sign_populate_rsa_public_key(rsa_public_key *key, const code_sign_key_record *record);
CS_API cs_status code_sign_populate_rsa_public_key_v2(rsa_public_key *key, const code_sign_key_record_v2 *record);

/* ---- Entry points ---- */
CS_API cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size,
                                                  uint32_t verbose, uint32_t kvo_md5, uint32_t operation_type);
CS_API cs_status cs_verify_digital_signature_buffer_returning_hash(const uint8_t *buffer, int32_t buffer_size,
                                                                   int32_t env_offset, int32_t env_size,
                                                                   uint32_t verbose, uint32_t operation_type,
                                                                   uint8_t *hash, int32_t hash_size);
CS_API cs_status cs_verify_digital_signature_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t env_offset,
                                                    int32_t env_size, uint32_t verbose, uint32_t operation_type);
CS_API cs_status cs_verify_digital_signature_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                                     int32_t env_offset, int32_t env_size, uint32_t verbose,
                                                     uint32_t operation_type);
CS_API cs_status cs_verify_arg_initialize(cs_verify_arg *arg);
CS_API cs_status cs_verify_arg_enable_kvo_md5(cs_verify_arg *arg, uint32_t enable);
CS_API cs_status cs_verify_arg_set_operation_type(cs_verify_arg *arg, uint32_t operation_type);
CS_API cs_status cs_verify_arg_set_desc_name(cs_verify_arg *arg, const char *name);
/* Releases a heap envelope record: its owned buffers, then the record itself. */
CS_API void code_sign_cleanup_signature_envelope(code_sign_envelope_ *env);
CS_API void cs_save_verifier_info(const uint8_t *envelope, uint16_t size, int kind);
CS_API void cs_retrive_verifier_info(void);

/* ---- Signed-hash verification ---- */
CS_API cs_status code_sign_verify_hash_signature(const char *signature_base64, const uint8_t *hash, int verbose,
                                                 const char *product_name, uint32_t operation_type);
CS_API cs_status code_sign_verify_rsa_signature_internal(const uint8_t *signature, int signature_length,
                                                         const uint8_t *hash, uint8_t *max_version,
                                                         uint8_t *key_buffer, int32_t key_buffer_size, int verbose,
                                                         const char *product_name);
CS_API cs_status code_sign_verify_rsa_signature_internal_v2(const uint8_t *signature, int signature_length,
                                                            const uint8_t *hash, uint8_t *max_version,
                                                            uint8_t *key_buffer, int32_t key_buffer_size,
                                                            int verbose, const char *product_name);
/* Decodes length base64 characters; with a null cursor (or *cursor null) only returns the
 * decoded length, else writes at *cursor and advances it. */
CS_API int rvl_map_from_base64(const char *text, int length, uint8_t **cursor);

CS_END_DECLS

#endif
