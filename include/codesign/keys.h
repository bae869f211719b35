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
/* code_sign_parse_key_record: parses the record at or after *cursor of a key storage buffer of
 * size bytes, into rec, and moves *cursor and *list_offset past what it consumed. 0; 32 with rec
 * filled but tags missing; 24 at the end of the buffer; 1 for a null argument; else the record's
 * fault (26..36). On 0 and 32 the caller owns the record's arrays (release them with
 * code_sign_cleanup_key_record); on any other status the record owns none. ptr1/ptr2 borrow
 * from the key storage buffer. */
CS_API cs_status code_sign_parse_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t *list_offset,
                                            uint32_t size);
/* code_sign_cleanup_key_record: releases the record's owned arrays and sets them to null; the
 * other fields are left as they are; null is ignored. */
CS_API void code_sign_cleanup_key_record(code_sign_key_record *rec);
/* dump_key_record_info: prints the record's block (type, algorithm, modulus, exponent, product,
 * key signature) through the trace printer. */
CS_API void dump_key_record_info(const code_sign_key_record *rec);
/* code_sign_display_missing_tags: prints the names of the required tags missing from bitlist. */
CS_API void code_sign_display_missing_tags(uint32_t bitlist);
/* cs_get_key_bitfield_val: the tags a version-1 record must carry (0xFF). */
CS_API uint32_t cs_get_key_bitfield_val(void);
/* cs_get_rev_key_bitfield_val: the tags a rollover record must carry (0x7F: no key signature). */
CS_API uint32_t cs_get_rev_key_bitfield_val(void);

/* ---- Version-2 records ---- */
/* code_sign_parse_key_record_v2: the version-2 form of code_sign_parse_key_record; the record
 * owns nothing (nothing to release), ptr1/ptr2 borrow from the key storage buffer. */
CS_API cs_status code_sign_parse_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record,
                                               uint32_t *list_offset, uint32_t size);
/* code_sign_parse_and_verify_key_record_v2: parses the next record and checks its key type
 * against key_type (28), its algorithm, RSA or LDWM (33), and its key version (34). Version-2
 * records carry no key signature the library checks. */
CS_API cs_status code_sign_parse_and_verify_key_record_v2(uint8_t **cursor, code_sign_key_record_v2 *record,
                                                          uint32_t key_type, uint32_t *list_offset, uint32_t size);
/* code_sign_cleanup_key_record_v2: does nothing but trace (a version-2 record owns no memory);
 * walkers call it where they release a version-1 record. */
CS_API void code_sign_cleanup_key_record_v2(code_sign_key_record_v2 *record);
/* dump_key_record_info_v2: prints a version-2 record's block through the trace printer. */
CS_API void dump_key_record_info_v2(const code_sign_key_record_v2 *record);

/* ---- Key storage ---- */
/* code_sign_get_platform_key_record_buffer: copies key storage storage_type (0..4) of the
 * platform (or, with the hardware key source, its buffers) into a heap buffer. On 0 the caller
 * owns *buffer (release with free()) and *size is its size; *buffer may be null with *size 0
 * under the hardware key source. On failure *buffer is null: 1 a null argument, 57 no handle,
 * 60/61 an unusable or unknown size, 62 a short read, 2 no memory. */
CS_API cs_status code_sign_get_platform_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type);
/* code_sign_get_rollover_key_record_buffer: the same for the revocation storage (type 1). */
CS_API cs_status code_sign_get_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size);
/* code_sign_get_sec_rollover_key_record_buffer: the same for the secondary rollover storage (4). */
CS_API cs_status code_sign_get_sec_rollover_key_record_buffer(uint8_t **buffer, uint32_t *size);
/* code_sign_get_soft_key_record_buffer: the same from the images built into the library
 * (types 0..2). */
CS_API cs_status code_sign_get_soft_key_record_buffer(uint8_t **buffer, uint32_t *size, uint32_t storage_type);
/* code_sign_write_platform_key_record_buffer: writes length bytes of buffer (the caller keeps
 * it) at offset of platform storage storage_type. 0, 57 when no handle can be opened, 63 when
 * the write fails or is short. */
CS_API cs_status code_sign_write_platform_key_record_buffer(uint32_t storage_type, uint32_t offset,
                                                            const uint8_t *buffer, uint32_t length);

/* The in-library storage over the built-in images (handles 10, 11, 12 for types 0, 1, 2), in
 * the shape of the platform's storage calls. */
/* cs_open_code_sign_storage: the handle of built-in storage storage_type, or -1. */
CS_API int cs_open_code_sign_storage(uint32_t storage_type, int mode);
/* cs_stat_code_sign_storage: stores the image's size in *size; 0, or -1 for another handle. */
CS_API int cs_stat_code_sign_storage(int handle, uint32_t *size);
/* cs_read_code_sign_storage: copies from the start of the handle's image into buffer and returns
 * the number of bytes copied (at most the image's size); any other handle copies nothing and
 * returns length. */
CS_API int cs_read_code_sign_storage(int handle, void *buffer, uint32_t length);
/* cs_close_code_sign_storage: 0; there is nothing to release. */
CS_API int cs_close_code_sign_storage(int handle);

/* Built-in key storage images. */
#define CS_PRIMARY_SIZE 1736u
#define CS_REVOCATION_SIZE 300u
#define CS_BACKUP_SIZE 0u
/* cs_primary: the built-in primary storage image (CS_PRIMARY_SIZE bytes). */
CS_API extern uint8_t cs_primary[];
/* cs_revocation: the built-in revocation storage image (CS_REVOCATION_SIZE bytes). */
CS_API extern uint8_t cs_revocation[];
/* cs_backup: the built-in backup storage image (CS_BACKUP_SIZE bytes). */
CS_API extern uint8_t cs_backup[];

/* ---- Key record checks ---- */
/* code_sign_parse_and_verify_key_record: parses the next version-1 record and checks it for a
 * verification with keys of key_type: its type (28), algorithm (33) and key version (34) and,
 * for all but rollover records, its key signature against the device's rollover key (35..37).
 * Ownership as code_sign_parse_key_record. */
CS_API cs_status code_sign_parse_and_verify_key_record(uint8_t **cursor, code_sign_key_record *rec, uint32_t key_type,
                                                       uint32_t *list_offset, uint32_t size);
/* cs_verify_key_signature: checks record's key signature over its signed range against the
 * device's rollover key (primary, then secondary where the platform has one). 0, 35 when it
 * does not verify, 36 a signature of the wrong length, 37 no rollover key, 1 a null record. */
CS_API cs_status cs_verify_key_signature(const code_sign_key_record *record);
/* cs_get_rollover_public_key: the rollover key of the revocation storage (primary non-zero) or
 * of the secondary rollover storage, as a heap rsa_public_key the caller releases with free(),
 * on 0; on failure *key is null (1 a null key, the storage's status, 28 or 33 a record that is
 * not an RSA rollover key). */
CS_API cs_status cs_get_rollover_public_key(rsa_public_key **key, int primary);
/* cs_verify_key_signature_with_key: cs_verify_key_signature against the given key. */
CS_API cs_status cs_verify_key_signature_with_key(const code_sign_key_record *record, const rsa_public_key *key);

/* ---- For platform layers; not for new callers ----
 * The hardware key source. libcodesign's own definitions are weak: a platform library linked
 * with the program may supply its own. Buffers are heap-allocated and owned by the caller. */
/* cs_is_sorrel_keys: 1 when keys come from the hardware source (version-2 records); the
 * library's answers 0. */
CS_API int cs_is_sorrel_keys(void);
/* cs_read_sorrel_rootkey: the root key buffer and its size in *size, or null (the library's:
 * null, *size left as it was). */
CS_API uint8_t *cs_read_sorrel_rootkey(uint16_t *size);
/* cs_read_sorrel_whitelist_keys: the whitelist buffer, as cs_read_sorrel_rootkey. */
CS_API uint8_t *cs_read_sorrel_whitelist_keys(uint16_t *size);

CS_END_DECLS

#endif
