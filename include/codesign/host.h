/* SPDX-License-Identifier: Apache-2.0 */
/*
 * libcodesign_host: the host platform. It stands in for the device's platform layer on a
 * development machine: a device whose state lives under a directory, the device root.
 *
 * Under the root:
 *   platform/keystore/T                 key storage of type T (0..4); a missing file fails to open
 *                                       for reading; opening for writing creates it (and its folders).
 *                                       Reads continue where the previous read of the handle stopped;
 *                                       writes go to their offset. At most 16 handles are open at once.
 *   platform/image-load-status          decimal number (missing: 0)
 *   platform/sec-rollover-supported     decimal number (missing: 0)
 *   platform/entity/E/{envelope,verifier-entity,verifier-version}
 *                                       entity E (0..7) of the local system; a missing folder: no
 *                                       such entity. envelope: bytes (missing: none, length 0);
 *                                       verifier-entity: decimal number (missing or not a number
 *                                       below 65536: 0xFFFF, no known verifier); verifier-version:
 *                                       text without its one trailing newline (missing: null)
 *   platform/module/M-S/entity/E/...    the same for module M, submodule S (written with "%d-%d")
 *   platform/sorrel/{rootkey,whitelist} when this folder exists, keys come from the hardware source;
 *                                       the files are the root key and whitelist buffers, handed out
 *                                       as malloc'd copies (at most 65535 bytes each; a missing or
 *                                       larger file: null with size 0)
 *   D/                                  the mount directory of device D (for example bootflash);
 *                                       D is one path component (no '/', not "." or "..")
 *   any fixed device path               the same absolute path, under the root
 *
 * Decimal numbers may be surrounded by white space; any other text reads as the missing value.
 * A code-sign info record and the bytes it points at stay valid until the next call for the
 * same entity number (local and module records are kept apart).
 */
#ifndef CODESIGN_HOST_H
#define CODESIGN_HOST_H

#include <stdint.h>
#include <codesign/export.h>

CS_BEGIN_DECLS

/* cs_host_set_device_root: sets the device root (copied; any length, a root too long for a device path makes every
 * mapping fail). Null returns to the default: $CODESIGN_DEVICE_ROOT when set and not empty,
 * else "/". */
CS_API void cs_host_set_device_root(const char *path);
/* cs_host_device_root: the device root in use; valid until the next cs_host_set_device_root. */
CS_API const char *cs_host_device_root(void);

/*
 * Test controls: platform answers and failures that files under the root cannot express.
 * Each control applies to one key storage type (0..4) and lasts until cs_host_reset_controls.
 * The setters return 0, or -1 for a storage type outside 0..4 (nothing changed).
 */

/* The storage calls, as a set of bits. */
#define CS_HOST_CALL_OPEN 0x1u
#define CS_HOST_CALL_STAT 0x2u
#define CS_HOST_CALL_READ 0x4u
#define CS_HOST_CALL_WRITE 0x8u
#define CS_HOST_CALL_CLOSE 0x10u

/* cs_host_fail_storage: the calls in `calls` fail for this storage type from now on (0 makes them succeed again):
 * open and stat return -1, read and write return -1 without moving a byte. Close ignores this. */
CS_API int cs_host_fail_storage(uint32_t storage_type, unsigned calls);
/* cs_host_set_storage_size: stat reports `size` for this storage type, whatever its file holds. */
CS_API int cs_host_set_storage_size(uint32_t storage_type, uint32_t size);
/* cs_host_set_storage_count: read and write (the calls in `calls`, of CS_HOST_CALL_READ and CS_HOST_CALL_WRITE) of this
 * storage type move at most `count` bytes and return `count`: below the length asked this is a
 * short read or write; above it, a call that reports more than it moved. A negative count
 * returns to the normal result. */
CS_API int cs_host_set_storage_count(uint32_t storage_type, unsigned calls, int32_t count);
/* cs_host_reset_controls: clears every control and the call counters. Open handles stay open. */
CS_API void cs_host_reset_controls(void);

/* Observations for tests. */
/* cs_host_storage_calls: how many times the calls in `calls` were made (on any storage) since the last reset. */
CS_API unsigned cs_host_storage_calls(unsigned calls);
/* cs_host_open_storage_handles: the number of storage handles open now (opened, not yet closed). */
CS_API int cs_host_open_storage_handles(void);

CS_END_DECLS

#endif
