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

/* Signed images can reach this C interface as a file, one buffer or a list of buffers. The hashing
   functions produce a digest, and the signature functions take that digest together with a parsed
   envelope, so hashing and envelope parsing have to come first. The file, buffer and list entry
   points instead take the raw image and the envelope's offset and size. Sizes and offsets are
   signed 32-bit numbers, so a caller holding a wider value must check its range before narrowing
   it. */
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
    /* Signed, like the total_size passed beside the list, so the sum of the pieces must fit too:
       two pieces of 1610612736 bytes each fit alone, but their total of 3221225472 exceeds
       2147483647. */
    int32_t length;
} code_sign_buflist;

/* Verification options that callers pass to the entry points as separate arguments. */
typedef struct cs_verify_arg {
    /* Has a counterpart among the arguments of the file entry point only; the buffer and list
       entry points take no such value. */
    uint32_t kvo_md5;
    /* Bits may be combined: 256 | 32 is 288, and 288 & 0x60 is 32, still a boot scenario.
       CS_OP_VERIFIER must stand alone, because 16 | 256 is 272 and fails a test for equality with
       16. */
    uint32_t operation_type;
    const char *desc_name; /* not owned */
} cs_verify_arg;

/* ---- Verifying an object whose envelope lies at a known place ----
 * Each returns 0 when the signature verified against the primary (for an image signed with a
 * rollover key: the revocation) key storage or, failing that, the backup storage, else the
 * first status that stopped it: 3 a null or out-of-range argument, 17 no memory, an envelope
 * status (39..56) when the envelope does not parse, 21 a special-key image in a boot scenario
 * on a device that does not load them, a key storage status (24..38, 57..63) or 19 when no key
 * verified the signature. A key that fails in the primary storage, revoked there included, is
 * still accepted from the backup storage: callers that must refuse revoked keys check the
 * primary storage themselves. The envelope is parsed from a copy made once, and the envelope's
 * bytes are hashed (or, for a file, held against the bytes read) from that copy. */

/* cs_verify_digital_signature_file: verifies the file at filename (opened here, without
 * following a link, and closed before returning) whose envelope is env_size bytes at
 * env_offset. 13 when the file cannot be opened, 3 when it is not a regular file or the
 * envelope does not lie inside it, 16 when it cannot be read or changes while it is hashed.
 * kvo_md5 with verbose prints the MD5 of the whole file too. With operation type
 * CS_OP_BOOT_RECORD a success appends the boot-up verification record of the file. */
CS_API cs_status cs_verify_digital_signature_file(const char *filename, int32_t env_offset, int32_t env_size,
                                                  uint32_t verbose, uint32_t kvo_md5, uint32_t operation_type);
/* cs_verify_digital_signature_buffer_returning_hash: verifies buffer_size bytes at buffer (read
 * only) whose envelope is env_size bytes at env_offset, and leaves the computed SHA-512 in hash
 * (hash_size bytes, at least 64, caller-owned) once hashing succeeded, whatever the outcome of
 * the key check. CS_OP_ZERO_HEADER hashes the first 56 bytes as zero bytes. 3 for a null
 * buffer, an envelope outside the buffer or a hash buffer below 64 bytes. */
CS_API cs_status cs_verify_digital_signature_buffer_returning_hash(const uint8_t *buffer, int32_t buffer_size,
                                                                   int32_t env_offset, int32_t env_size,
                                                                   uint32_t verbose, uint32_t operation_type,
                                                                   uint8_t *hash, int32_t hash_size);
/* cs_verify_digital_signature_buffer: the same with a private digest buffer. */
CS_API cs_status cs_verify_digital_signature_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t env_offset,
                                                    int32_t env_size, uint32_t verbose, uint32_t operation_type);
/* cs_verify_digital_signature_buflist: verifies the total_size bytes that the list of buffers
 * forms (caller-owned, read only; the list has no count, entries past the one holding the last
 * byte are never read), whose envelope is env_size bytes at env_offset and may span entries.
 * 3 for a null list, an envelope outside the image or a negative entry length; a failure to
 * gather the envelope returns the gathering status (2). With CS_OP_VERIFIER a success saves the
 * verifier information (cs_save_verifier_info). */
CS_API cs_status cs_verify_digital_signature_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                                     int32_t env_offset, int32_t env_size, uint32_t verbose,
                                                     uint32_t operation_type);

/* cs_verify_arg_initialize: sets every field of arg to zero (null name). 0, or 3 for a null arg. */
CS_API cs_status cs_verify_arg_initialize(cs_verify_arg *arg);
/* cs_verify_arg_enable_kvo_md5: sets arg's kvo_md5. 0, or 3 for a null arg. */
CS_API cs_status cs_verify_arg_enable_kvo_md5(cs_verify_arg *arg, uint32_t enable);
/* cs_verify_arg_set_operation_type: sets arg's operation type. 0, or 3 for a null arg. */
CS_API cs_status cs_verify_arg_set_operation_type(cs_verify_arg *arg, uint32_t operation_type);
/* cs_verify_arg_set_desc_name: stores name in arg (not copied: it must outlive the record's
 * use). 0, or 3 for a null arg. */
CS_API cs_status cs_verify_arg_set_desc_name(cs_verify_arg *arg, const char *name);

/* ---- Verifying a signed hash ---- */

/* code_sign_verify_hash_signature: verifies a base64 RSA signature of the 64-byte SHA-512 hash
 * against the primary, then the backup key storage. There is no envelope: any key type will do,
 * and product_name (null: every product) selects the keys by their product name. 0 when a key
 * verified it; 1 for a null or empty argument, 3 for text that is not base64, 17 no memory, a key
 * storage status when a storage cannot be read, 19 when no key verified it. As with the entry
 * points, a key that fails in the primary storage is still accepted from the backup storage.
 * CS_OP_SOFTWARE_KEYS takes the primary keys from the images built into the library. */
CS_API cs_status code_sign_verify_hash_signature(const char *signature_base64, const uint8_t *hash, int verbose,
                                                 const char *product_name, uint32_t operation_type);
/* rvl_map_from_base64: decodes length base64 characters of text. With a null cursor (or *cursor
 * null) returns the decoded length only; else writes the bytes at *cursor (caller-owned, at
 * least that long), advances it and returns the number written. 0 or less for text that is not
 * base64. */
CS_API int rvl_map_from_base64(const char *text, int length, uint8_t **cursor);

/* ---- Hashing an object around its signature fields ----
 * The SHA-512 of the object without the signature field(s) of skip_length bytes at first_offset
 * and second_offset (0: none) is written to digest (64 bytes, caller-owned) on success only.
 * 3 when the fields overlap, have a negative offset, are longer than a signature field can be or
 * (memory) run past the end; 17 no memory. */

/* code_sign_compute_sha512: hashes the file open on fd from offset 0 to its end. fd stays open
 * and the caller's; its position is left where reading stopped. With kvo_md5 the MD5 of every
 * byte read goes to md5_digest (16 bytes). 16 when the file is shorter than its fields or a read
 * fails. */
CS_API cs_status code_sign_compute_sha512(int fd, int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                          uint8_t *digest, uint8_t *md5_digest, uint32_t verbose, uint32_t kvo_md5);
/* code_sign_compute_sha512_buffer: hashes buffer_size bytes at buffer (read only: they hold the
 * same bytes afterwards); CS_OP_ZERO_HEADER takes 56 zero bytes for the first 56. */
CS_API cs_status code_sign_compute_sha512_buffer(const uint8_t *buffer, int32_t buffer_size, int32_t first_offset,
                                                 int32_t second_offset, uint16_t skip_length, uint8_t *digest,
                                                 uint32_t verbose, uint32_t operation_type);
/* code_sign_compute_sha512_buflist: hashes the total_size bytes that buflist forms (caller-owned,
 * read only); a failure to gather returns the gathering status. */
CS_API cs_status code_sign_compute_sha512_buflist(const code_sign_buflist *buflist, int32_t total_size,
                                                  int32_t first_offset, int32_t second_offset, uint16_t skip_length,
                                                  uint8_t *digest, uint32_t verbose, uint32_t operation_type);
/* code_sign_copy_data_from_buflist: copies length bytes at image offset of the image that
 * buflist forms into dst (length bytes, caller-owned). 0 (nothing copied for a length of 0 or
 * less); 2 when the range lies outside total_size bytes; 3 for a null argument or a negative
 * entry length met on the way. Entries past the one holding the last byte are never read. */
CS_API cs_status code_sign_copy_data_from_buflist(uint8_t *dst, const code_sign_buflist *buflist, int32_t total_size,
                                                  int32_t offset, int32_t length);

/* code_sign_verify_signature: checks the envelope's signature over the 64-byte digest against
 * the primary (rollover key: revocation) storage, then the backup storage, as the entry points
 * do (see above); with verbose it reports when the device's keys and the image differ in key
 * version (a notice, never a status). CS_OP_SOFTWARE_KEYS reads the primary keys from the
 * images built into the library. */
CS_API cs_status code_sign_verify_signature(const code_sign_envelope_ *env, const uint8_t *digest,
                                            uint32_t operation_type, int verbose);
/* code_sign_cleanup_signature_envelope: releases a heap envelope record (from the library's
 * allocator): its owned buffers, then the record itself. */
CS_API void code_sign_cleanup_signature_envelope(code_sign_envelope_ *env);

/* ---- For platform layers; not for new callers ----
 * The single steps the verifications above are made of, and hooks a platform layer replaces.
 * A new caller uses the calls above. */

/* code_sign_verify_signature_internal: one pass over a key storage buffer of version-1 records
 * (key_buffer_size bytes, read only) for the key that made env's signature over digest. 0 when
 * one verified it; 29 for an empty buffer; 19 when a usable key did not verify it; else the last
 * record status (51 a key version that differs from the envelope's). Raises *max_version to the
 * newest key version of a usable record. */
CS_API cs_status code_sign_verify_signature_internal(const code_sign_envelope_ *env, const uint8_t *digest,
                                                     uint8_t *max_version, uint8_t *key_buffer,
                                                     int32_t key_buffer_size, uint32_t operation_type, int verbose);
/* code_sign_verify_signature_internal_v2: the same over version-2 records (the hardware key
 * source); only RSA records are tried. */
CS_API cs_status code_sign_verify_signature_internal_v2(const code_sign_envelope_ *env, const uint8_t *digest,
                                                        uint8_t *max_version, uint8_t *key_buffer,
                                                        int32_t key_buffer_size, uint32_t operation_type, int verbose);
/* code_sign_verify_rsa_signature_internal: one pass of the signed-hash verification over a key
 * storage buffer of version-1 records: every record that parses, uses RSA, has a valid key
 * version, matches product_name (null: any) and has a valid key signature (the revocation
 * storage's rollover keys need none) is tried. Statuses as code_sign_verify_signature_internal;
 * 33 or 34 when the last record passed over had another algorithm or an invalid key version. */
CS_API cs_status code_sign_verify_rsa_signature_internal(const uint8_t *signature, int signature_length,
                                                         const uint8_t *hash, uint8_t *max_version,
                                                         uint8_t *key_buffer, int32_t key_buffer_size, int verbose,
                                                         const char *product_name);
/* code_sign_verify_rsa_signature_internal_v2: the same over version-2 records, which carry no
 * key signature the library checks. */
CS_API cs_status code_sign_verify_rsa_signature_internal_v2(const uint8_t *signature, int signature_length,
                                                            const uint8_t *hash, uint8_t *max_version,
                                                            uint8_t *key_buffer, int32_t key_buffer_size,
                                                            int verbose, const char *product_name);
/* code_sign_populate_rsa_public_key: copies the exponent and modulus of record into key, which
 * must hold the record's modulus_size modulus bytes. 0, or 38 for a null record. */
CS_API cs_status code_sign_populate_rsa_public_key(rsa_public_key *key, const code_sign_key_record *record);
/* code_sign_populate_rsa_public_key_v2: the same from a version-2 record. */
CS_API cs_status code_sign_populate_rsa_public_key_v2(rsa_public_key *key, const code_sign_key_record_v2 *record);
/* cs_save_verifier_info: the hook a buffer-list verification with CS_OP_VERIFIER calls after a
 * success with the envelope's size bytes (borrowed for the call) and kind 3, for a platform that
 * keeps what verified images were signed with; the library's keeps nothing. */
CS_API void cs_save_verifier_info(const uint8_t *envelope, uint16_t size, int kind);
/* cs_retrive_verifier_info: the counterpart that reads the saved information back; the
 * library's does nothing. */
CS_API void cs_retrive_verifier_info(void);
/* display_hash_progress: prints the hashing progress line for position of total bytes: the label
 * and 0 at position 0, afterwards the percentage whenever it is a multiple of 5, over the
 * previous one; direct writes to standard output, else through the trace printer. */
CS_API void display_hash_progress(int32_t total, int32_t position, int direct);

CS_END_DECLS

#endif
