/*
 * libcodesign_host: the host platform. It stands in for the device's platform layer on a
 * development machine: a device whose state lives under a directory, the device root.
 *
 * Under the root:
 *   platform/keystore/T                 key storage of type T (0..4); a missing file fails to open
 *   platform/image-load-status          decimal number (missing: 0)
 *   platform/sec-rollover-supported     decimal number (missing: 0)
 *   platform/entity/E/{envelope,verifier-entity,verifier-version}
 *   platform/module/M-S/entity/E/...    the same for module M/S
 *   platform/sorrel/{rootkey,whitelist} when this folder exists, keys come from the hardware source
 *   D/                                  the mount directory of device D (for example bootflash)
 *   any fixed device path               the same absolute path, under the root
 */
#ifndef CODESIGN_HOST_H
#define CODESIGN_HOST_H

#include <codesign/export.h>

CS_BEGIN_DECLS

/* Sets the device root (copied). Null returns to the default: $CODESIGN_DEVICE_ROOT, else "/". */
CS_API void cs_host_set_device_root(const char *path);
/* The device root in use. */
CS_API const char *cs_host_device_root(void);

CS_END_DECLS

#endif
