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
/* cs_debug_key: the key class (CS_DEBUG_KEY). */
CS_API extern int32_t cs_debug_key;
/* cs_debug_envelope: the envelope class (CS_DEBUG_ENVELOPE). */
CS_API extern int32_t cs_debug_envelope;
/* cs_debug_errors: the errors class (CS_DEBUG_ERRORS). */
CS_API extern int32_t cs_debug_errors;
/* cs_debug_verbose: the verbose class (CS_DEBUG_VERBOSE). */
CS_API extern int32_t cs_debug_verbose;
/* cs_debug_show_cmd: the show commands' class (CS_DEBUG_SHOW_CMD). */
CS_API extern int32_t cs_debug_show_cmd;
/* cs_debug_revocation: the revocation class (CS_DEBUG_REVOCATION). */
CS_API extern int32_t cs_debug_revocation;

/* cs_enable_debug_flag: sets the flag of every class whose level bit is set in mask to value;
 * other bits are ignored. */
CS_API void cs_enable_debug_flag(int mask, uint32_t value);
/* cs_debug_print: prints the formatted message (at most 1023 characters) to standard output
 * when level is exactly one class whose flag is on; any other level never prints. The result
 * carries no meaning. */
CS_API int cs_debug_print(int level, const char *format, ...) CS_PRINTF(2, 3);
/* cs_printf_trace: prints the formatted message (at most 1023 characters) to standard output;
 * returns the number of characters printed. */
CS_API int cs_printf_trace(const char *format, ...) CS_PRINTF(1, 2);
/* cs_errmsg: prints the operator's report line for status about the object name (null:
 * "software"): the success line for 0, a fixed line for the statuses an operator meets most,
 * none for a few the caller reports itself, else "%Error verifying NAME: " and text (null: the
 * status's text). */
CS_API void cs_errmsg(cs_status status, const char *name, const char *text);
/* print_hash: prints count bytes as "%02x" through the trace printer, a newline and 22 blanks
 * after every 16th byte. */
CS_API void print_hash(const uint8_t *bytes, uint32_t count);
/* ttyprint_hash: the same straight to standard output. */
CS_API void ttyprint_hash(const uint8_t *bytes, uint32_t count);

/* ---- For platform layers; not for new callers ---- */
/* env_dummy_warning_mute_function: does nothing; kept for platform layers that call it. */
CS_API void env_dummy_warning_mute_function(void);

CS_END_DECLS

#endif
