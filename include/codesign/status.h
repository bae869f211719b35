/* SPDX-License-Identifier: Apache-2.0 */
/* Status codes and the fixed texts of the system. */
#ifndef CODESIGN_STATUS_H
#define CODESIGN_STATUS_H

#include <stdint.h>
#include <codesign/export.h>

CS_BEGIN_DECLS

/* Outcome of every operation: 0 is success, every other value a row of the status table. */
typedef uint32_t cs_status;

#define CS_STATUS_SUCCESS 0u
#define CS_STATUS_COUNT 89u /* rows 0..88 of the status table */

/* Table lookups. Each returns a constant text (never null, never to be freed) and a fixed
 * fallback for an index above the last row. */
CS_API const char *code_sign_decode_error_string(uint32_t status);
CS_API const char *code_sign_decode_error_msg_string(uint32_t index);
CS_API const char *code_sign_decode_entity_string(uint32_t entity);
CS_API const char *code_sign_decode_key_storage_type_string(uint32_t storage);
CS_API const char *code_sign_key_record_decode_name(uint32_t tag);
CS_API const char *code_sign_key_record_decode_name_v2(uint32_t tag);
CS_API const char *code_sign_get_keyname(uint32_t key_type);
CS_API const char *code_sign_get_key_string(uint32_t key_type);
CS_API const char *code_sign_decode_show_msgs(uint32_t index);

/* Shared texts. */
CS_API extern const char *const not_present;           /* "Not present" */
CS_API extern const char *const unknown;               /* "Unknown\n" */
CS_API extern const char *const unsupported_operation; /* "Unsupported operation" */
CS_API extern const char *const cs_null;               /* "Null" */

CS_END_DECLS

#endif
