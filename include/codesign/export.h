/* SPDX-License-Identifier: Apache-2.0 */
/* Export and linkage macros shared by every public header. */
#ifndef CODESIGN_EXPORT_H
#define CODESIGN_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define CS_API __attribute__((visibility("default")))
#define CS_WEAK __attribute__((weak))
/* Both positions count from 1: (2, 3) checks the arguments from the third on against the format
   string in the second. */
#define CS_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CS_API
#define CS_WEAK
#define CS_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
/* Without C linkage, C++ callers would look for mangled names and fail to link. */
#define CS_BEGIN_DECLS extern "C" {
#define CS_END_DECLS }
#else
#define CS_BEGIN_DECLS
#define CS_END_DECLS
#endif

#endif
