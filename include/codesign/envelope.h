/* SPDX-License-Identifier: Apache-2.0 */
/* Signature envelopes: the standard envelope and the LDWM envelope of hash-signed components. */
#ifndef CODESIGN_ENVELOPE_H
#define CODESIGN_ENVELOPE_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>

CS_BEGIN_DECLS

/* Envelope tags. */
#define CS_ENV_TAG_VERSION 1
#define CS_ENV_TAG_HDR_LENGTH 2
#define CS_ENV_TAG_SIGNER_ID 3
#define CS_ENV_TAG_SIGNER_NAME 4
#define CS_ENV_TAG_CA_SERIAL 5
#define CS_ENV_TAG_CA_NAME 6
#define CS_ENV_TAG_DIGEST_ALGO 7
#define CS_ENV_TAG_SIGN_ALGO 8
#define CS_ENV_TAG_MOD_SIZE 9
#define CS_ENV_TAG_KEY_TYPE 10
#define CS_ENV_TAG_SIGNATURE 11
#define CS_ENV_TAG_KEY_VERSION 12
#define CS_ENV_TAG_SIGNATURE_V2 13
#define CS_ENV_TAG_KEY_ID 14
#define CS_ENV_PAD_BYTE 0xEB
#define CS_ENV_REQUIRED_MASK 0xFFFu

/* A parsed envelope. Caller-allocated; the five pointers are owned by the record and released
 * by cs_cleanup_signature_envelope. */
typedef struct code_sign_envelope_ {
    uint8_t version_major;
    uint8_t version_minor;
    uint32_t hdr_length;
    uint16_t signer_id_len;
    char *signer_name;
    char *ca_serial_num;
    char *ca_name;
    uint8_t digest_algo;
    uint8_t sign_algo;
    uint8_t mod_size;
    uint8_t key_type;
    uint8_t *signature;
    uint8_t key_version;
    uint8_t *second_signature;
    uint64_t key_id;
    uint16_t ca_serial_num_len;
    int32_t signature_tlv_offset;
    int32_t second_signature_tlv_offset;
    uint16_t signature_length;
    uint32_t bitfield;
} code_sign_envelope_;

/* cs_parse_signature_envelope: parses length bytes at envelope (read only) into env, a record
 * the caller allocates. 0, or an envelope status (39..56; 54 with env filled as far as the fields
 * go). The caller releases env's buffers with cs_cleanup_signature_envelope after every call
 * (success or failure). */
CS_API cs_status cs_parse_signature_envelope(const uint8_t *envelope, int32_t length, code_sign_envelope_ *env);
/* cs_parse_and_verify_signature_envelope: cs_parse_signature_envelope, then the checks of the
 * algorithm, modulus, key type and key version codes. On failure env's buffers are already
 * released; on 0 the caller releases them with cs_cleanup_signature_envelope. */
CS_API cs_status cs_parse_and_verify_signature_envelope(const uint8_t *envelope, int32_t length,
                                                        code_sign_envelope_ *env);
/* cs_cleanup_signature_envelope: releases the five owned buffers of env and sets them to null;
 * the record itself stays with the caller. */
CS_API void cs_cleanup_signature_envelope(code_sign_envelope_ *env);
/* cs_dump_envelope_content: prints every field of env (read only) through the trace printer. */
CS_API void cs_dump_envelope_content(const code_sign_envelope_ *env);
/* code_sign_env_decode_name: the name of envelope tag `tag`, a constant text; "UNKNOWN TYPE"
 * past the last tag. */
CS_API const char *code_sign_env_decode_name(uint32_t tag);

/* ---- LDWM envelope ---- */
typedef struct code_sign_ldwm_envelope {
    uint8_t version_major;
    uint8_t version_minor;
    uint32_t hdr_length;
    uint16_t signer_id_len;
    char *signer_name;         /* owned */
    uint8_t ca_serial_num[8];  /* inline; byte 7 is always zero */
    uint8_t *ca_name;          /* owned */
    uint8_t key_type;
    uint8_t ldwm_algo;
    uint8_t ldwm_sig_type;
    uint8_t ldwm_w_param;
    uint8_t mts_param;
    uint8_t apath_param;
    uint16_t ca_name_len;
    uint32_t bitfield;
} code_sign_ldwm_envelope;

/* cs_parse_signature_ldwm_envelope: fills the caller's record from length bytes at envelope
 * (read only; the record keeps no pointer into them). 0, 3 for a null argument, or an envelope
 * status. The caller releases the record's buffers with cs_cleanup_ldwm_signature_envelope after
 * every call that got past the null check. */
CS_API cs_status cs_parse_signature_ldwm_envelope(const uint8_t *envelope, int32_t length,
                                                  code_sign_ldwm_envelope *env);
/* cs_cleanup_ldwm_signature_envelope: releases signer_name and ca_name and sets them to null;
 * the record itself stays with the caller. */
CS_API void cs_cleanup_ldwm_signature_envelope(code_sign_ldwm_envelope *env);
/* code_sign_ldwm_decode_algo_string: the name of an LDWM algorithm code, a constant text;
 * "Unknown" past the last. The four below name the other LDWM codes the same way. */
CS_API const char *code_sign_ldwm_decode_algo_string(uint32_t code);
/* code_sign_ldwm_decode_sig_string: the name of an LDWM signature type code. */
CS_API const char *code_sign_ldwm_decode_sig_string(uint32_t code);
/* code_sign_ldwm_decode_w_parm_string: the name of an LDWM W parameter code. */
CS_API const char *code_sign_ldwm_decode_w_parm_string(uint32_t code);
/* code_sign_ldwm_decode_mts_algo_string: the name of an LDWM MTS algorithm code. */
CS_API const char *code_sign_ldwm_decode_mts_algo_string(uint32_t code);
/* code_sign_ldwm_decode_mts_path_string: the name of an LDWM MTS path code. */
CS_API const char *code_sign_ldwm_decode_mts_path_string(uint32_t code);

CS_END_DECLS

#endif
