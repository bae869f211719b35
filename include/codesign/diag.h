/* SPDX-License-Identifier: Apache-2.0 */
/* Leveled debug output, the trace printer, operator error reports and digest printers. */
#ifndef CODESIGN_DIAG_H
#define CODESIGN_DIAG_H

#include <stdint.h>
#include <codesign/export.h>
#include <codesign/status.h>

CS_BEGIN_DECLS

/* Debug classes: a message names its class by one of these single-bit levels. */
#define CS_DEBUG_KEY 1
#define CS_DEBUG_ENVELOPE 2
#define CS_DEBUG_ERRORS 4
#define CS_DEBUG_VERBOSE 8
#define CS_DEBUG_SHOW_CMD 16
#define CS_DEBUG_REVOCATION 32

/* Process-wide class flags, all 0 at load; a class is on when its flag is non-zero. */
CS_API extern int32_t cs_debug_key;
CS_API extern int32_t cs_debug_envelope;
CS_API extern int32_t cs_debug_errors;
CS_API extern int32_t cs_debug_verbose;
CS_API extern int32_t cs_debug_show_cmd;
CS_API extern int32_t cs_debug_revocation;

/* Sets the flag of every class whose level bit is set in mask to value; other bits are ignored. */
CS_API void cs_enable_debug_flag(int mask, uint32_t value);
/* Prints the formatted message (at most 1023 characters) when level is exactly one class whose
 * flag is on; any other level never prints. The result carries no meaning. */
CS_API int cs_debug_print(int level, const char *format, ...) CS_PRINTF(2, 3);
/* Prints the formatted message (at most 1023 characters); returns the number of characters printed. */
CS_API int cs_printf_trace(const char *format, ...) CS_PRINTF(1, 2);
/* Prints the operator's report line for status about the object name (null: "software"). */
CS_API void cs_errmsg(cs_status status, const char *name, const char *text);
/* Digest printers: "%02x" per byte, a newline and 22 blanks after every 16th byte. */
CS_API void print_hash(const uint8_t *bytes, uint32_t count);
CS_API void ttyprint_hash(const uint8_t *bytes, uint32_t count);
CS_API void env_dummy_warning_mute_function(void);

CS_END_DECLS

#endif
