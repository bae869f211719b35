/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The platform layer interface: what libcodesign calls in the device's platform library.
 * libcodesign does not define these; on a development machine libcodesign_host does.
 */
#ifndef CODESIGN_PLATFORM_H
#define CODESIGN_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <codesign/export.h>

CS_BEGIN_DECLS

/* Per-entity code-sign information of the running software, owned by the platform layer.
 * Only the four named fields are read (verifier_entity at offset 2, verifier_version at 8,
 * envelope at 24, envelope_len at 32); an envelope_len below 32 means no valid signature. */
typedef struct platform_code_sign_info {
    uint16_t reserved0;
    uint16_t verifier_entity;
    uint32_t reserved1;
    const char *verifier_version;
    const void *reserved2;
    const uint8_t *envelope;
    uint32_t envelope_len;
    uint32_t reserved3;
} platform_code_sign_info;

/* platform_get_dev_image_load_status: 1 when images signed with a special key may be loaded on
 * this device, else 0. */
CS_API int platform_get_dev_image_load_status(void);
/* platform_get_code_sign_info: the record of an entity (0..7) of the local system, owned by the
 * platform layer, or null when there is no such entity. */
CS_API const platform_code_sign_info *platform_get_code_sign_info(int entity);
/* platform_get_code_sign_info_from_module: the same for an entity of module/submodule. */
CS_API const platform_code_sign_info *platform_get_code_sign_info_from_module(int entity, int module, int submodule);

/* Key storage 0..4; mode 0 reads, 1 writes. The caller closes every handle it opened. */
/* platform_open_code_sign_storage: a handle of storage storage_type, or -1. */
CS_API int platform_open_code_sign_storage(uint32_t storage_type, int mode);
/* platform_stat_code_sign_storage: stores the storage's size in *size; 0, or -1. */
CS_API int platform_stat_code_sign_storage(int handle, uint32_t *size);
/* platform_read_code_sign_storage: reads up to size bytes into buffer (caller-owned), going on
 * where the previous read of the handle stopped; the number read, or -1. */
CS_API int platform_read_code_sign_storage(int handle, void *buffer, uint32_t size);
/* platform_write_code_sign_storage: writes length bytes of buffer at offset; the number
 * written, or -1. */
CS_API int platform_write_code_sign_storage(int handle, uint32_t offset, const void *buffer, uint32_t length);
/* platform_close_code_sign_storage: closes the handle; 0, or -1. */
CS_API int platform_close_code_sign_storage(int handle);

/* cs_platform_sec_rollover_key_supported: non-zero when the device has a secondary rollover
 * key. Optional: a platform may lack it. libcodesign references it weakly and uses the secondary
 * rollover key only when it is present and returns non-zero. */
CS_API int cs_platform_sec_rollover_key_supported(void);

/* get_udev_mntpath: the mount directory of a device (the text before the colon of
 * "bootflash:images/a.pkg"). Returns 0 and stores a heap text the caller frees with free(), or
 * non-zero with nothing stored. */
CS_API int get_udev_mntpath(const char *device, char **mount_path);

/* platform_device_file_refusal: asked before the Linux path of a device file name is built:
 * `device` is the device part and `path_on_device` the text after the colon. Null lets the path
 * be built under the device's mount directory; otherwise the returned text says why it may not
 * (a fixed text of the platform's), and the name is not resolved. Optional: a platform may lack
 * it; libcodesign references it weakly. */
CS_API const char *platform_device_file_refusal(const char *device, const char *path_on_device);

/* platform_map_device_path: maps one of the device's fixed absolute paths ("/tmp/csinfo",
 * "/proc/rmonbifo/mlhash", ...) to where the platform keeps it; the identity on a device. Writes
 * a zero-terminated path of at most out_size - 1 characters and returns 0, or -1 when it does
 * not fit. */
CS_API int platform_map_device_path(const char *path, char *out, size_t out_size);

CS_END_DECLS

#endif
