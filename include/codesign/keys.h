/* SPDX-License-Identifier: Apache-2.0 */
/* Key records (versions 1 and 2), key storage access and key record checks. */
#ifndef CODESIGN_KEYS_H
#define CODESIGN_KEYS_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/crypto.h>

CS_BEGIN_DECLS

#define KEY_RECORD_TAG 0xAE
#define KEY_RECORD_V2_TAG 0xBE
#define KEY_RECORD_V2_SIGNED_TAG 0xCE
#define KEY_RECORD_START_MAGIC 0xAB1234CDu
#define KEY_RECORD_END_MAGIC 0xBEEFCAFEu
#define KEY_RECORD_PAD 0xEB
#define KEY_RECORD_V2_PAD 0xED

/* Key storage types. */
#define CS_KEY_STORAGE_PRIMARY 0u
#define CS_KEY_STORAGE_REVOCATION 1u
#define CS_KEY_STORAGE_BACKUP 2u
#define CS_KEY_STORAGE_IMAGE 3u
#define CS_KEY_STORAGE_SEC_ROLLOVER 4u

/* Key types. */
#define CS_KEY_TYPE_PRODUCTION 1u
#define CS_KEY_TYPE_SPECIAL 2u
#define CS_KEY_TYPE_ROLLOVER 3u

/* A parsed version-1 record. modulus, product_name and key_signature are owned (released by
 * code_sign_cleanup_key_record); ptr1 and ptr2 borrow from the key storage buffer. */
typedef struct code_sign_key_record {
    uint8_t key_type;
    uint8_t sig_algo;
    uint16_t key_info_len;
    uint8_t *modulus;
    uint32_t pub_exp;
    uint8_t key_version;
    char *product_name;
    uint8_t *key_signature;
    uint16_t modulus_size;
    uint16_t pub_exp_size;
    uint32_t bitlist;
    uint16_t key_signature_size;
    uint8_t *ptr1;
    uint8_t *ptr2;
    uint32_t size1;
    uint32_t size2;
} code_sign_key_record;

#define CS_KEY_V2_SIGNATURE_MAX 256
#define CS_KEY_V2_PUBLIC_KEY_MAX 512
#define CS_KEY_V2_PRODUCT_NAME_MAX 75

/* A parsed version-2 record: everything inline, nothing owned. */
typedef struct code_sign_key_record_v2 {
    uint8_t env_version[2];
    uint8_t key_usage[2];
    uint8_t start_timestamp[8];
    uint8_t end_timestamp[8];
    uint8_t key_format;
    uint16_t key_payload_len;
    uint8_t key_signature[CS_KEY_V2_SIGNATURE_MAX + 1];
    uint8_t key_type;
    uint8_t key_algo;
    uint16_t key_info_len;
    uint8_t public_key[CS_KEY_V2_PUBLIC_KEY_MAX + 1];
    uint32_t pub_exp;
    uint8_t key_version;
    char product_name[CS_KEY_V2_PRODUCT_NAME_MAX + 1];
    uint16_t public_key_size;
    uint16_t pub_exp_size;
    uint32_t bitlist;
    uint16_t key_signature_size;
    uint8_t record_tag;
    uint64_t key_id;
    uint8_t *ptr1;
    uint8_t *ptr2;
    uint32_t size1;
    uint32_t size2;
} code_sign_key_record_v2;

/* ---- Version-1 records ---- */
CS_API cs_status code_sign_parse_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t *list_offset,
                                            uint32_t size);
CS_API void code_sign_cleanup_key_record(code_sign_key_record *rec);
CS_API void dump_key_record_info(const code_sign_key_record *rec);
CS_API void code_sign_display_missing_tags(uint32_t bitlist);
CS_API uint32_t cs_get_key_bitfield_val(void);     /* 0xFF */
CS_API uint32_t cs_get_rev_key_bitfield_val(void); /* 0x7F */

/* ---- Version-2 records ---- */
CS_API cs_status code_sign_parse_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record,
                                               uint32_t *list_offset, uint32_t size);
CS_API cs_status code_sign_parse_and_verify_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record,
                                                          uint32_t key_type, uint32_t *list_offset, uint32_t size);
CS_API void code_sign_cleanup_key_record_v2(code_sign_key_record_v2 *record);
CS_API void dump_key_record_info_v2(const code_sign_key_record_v2 *record);

/* ---- Key storage ---- */
/* Getters hand out a heap buffer (released by the caller with free()) and its size on 0. */
CS_API cs_status code_sign_get_platform_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type);
CS_API cs_status code_sign_get_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size);
CS_API cs_status code_sign_get_sec_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size);
CS_API cs_status code_sign_get_soft_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type);
CS_API cs_status code_sign_write_platform_key_record_buffer(uint32_t storage_type, uint32_t offset,
                                                            const uint8_t *buffer, uint32_t length);

/* The in-library storage over the built-in images (handles 10, 11, 12). */
CS_API int cs_open_code_sign_storage(uint32_t storage_type, int mode);
CS_API int cs_stat_code_sign_storage(int handle, uint32_t *size);
CS_API int cs_read_code_sign_storage(int handle, void *buffer, uint32_t length);
CS_API int cs_close_code_sign_storage(int handle);

/* Built-in key storage images. */
#define CS_PRIMARY_SIZE 1736u
#define CS_REVOCATION_SIZE 300u
#define CS_BACKUP_SIZE 0u
CS_API extern uint8_t cs_primary[];
CS_API extern uint8_t cs_revocation[];
CS_API extern uint8_t cs_backup[];

/* The hardware key source. libcodesign's own definitions are weak: a platform library linked
 * with the program may supply its own. Buffers are heap-allocated and owned by the caller. */
CS_API int cs_is_sorrel_keys(void);
CS_API uint8_t *cs_read_sorrel_rootkey(uint16_t *size);
CS_API uint8_t *cs_read_sorrel_whitelist_keys(uint16_t *size);

/* ---- Key record checks ---- */
CS_API cs_status code_sign_parse_and_verify_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t key_type,
                                                       uint32_t *list_offset, uint32_t size);
CS_API cs_status cs_verify_key_signature(const code_sign_key_record *record);
/* Hands out a heap rsa_public_key (released by the caller with free()) on 0. */
CS_API cs_status cs_get_rollover_public_key(rsa_public_key **key, int primary);
CS_API cs_status cs_verify_key_signature_with_key(const code_sign_key_record *record, const rsa_public_key *key);

CS_END_DECLS

#endif
