/* SPDX-License-Identifier: Apache-2.0 */
/* Thin POSIX file wrappers with uniform diagnostics, and the two host hooks. */
#ifndef CODESIGN_FILEIO_H
#define CODESIGN_FILEIO_H

#include <stdint.h>
#include <codesign/export.h>

CS_BEGIN_DECLS

/* Each wrapper makes one system call and returns its result (truncated to 32 bits where the
 * type says so) after its debug message; none translates failures into statuses. */
/* cs_open: open(path, flags, mode); the caller closes the descriptor. */
CS_API int cs_open(const char *path, uint32_t flags, uint32_t mode);
/* cs_close: close(fd). */
CS_API int cs_close(int fd);
/* cs_read: one read(fd, buf, len); a short read is returned as it is. */
CS_API int cs_read(int fd, void *buf, uint64_t len);
/* cs_read_until: one read(fd, buf, len) as cs_read; -1 (EINVAL) for a negative len. */
CS_API int cs_read_until(int fd, void *buf, int32_t len);
/* cs_fd_get_size: the file size, or -1 when the query fails or fd is a directory. */
CS_API int64_t cs_fd_get_size(int fd);
/* cs_lseek: lseek(fd, offset, whence); the new position or -1. */
CS_API int cs_lseek(int fd, int32_t offset, uint32_t whence);

/* ---- For platform layers; not for new callers ----
 * Hooks. Both do nothing in the library; they are weak definitions, so a host process that
 * defines its own (a yield to its scheduler, a per-descriptor verbosity switch) replaces them. */
/* cs_fd_set_verbose: called before a file is hashed with the verbose flag of the verification. */
CS_API void cs_fd_set_verbose(int fd, uint32_t verbose);
/* cs_process_suspend: called after every chunk hashed and every key record read: a yield. */
CS_API void cs_process_suspend(void);

CS_END_DECLS

#endif
