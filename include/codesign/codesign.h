/* SPDX-License-Identifier: Apache-2.0 */
/*
 * codesign: code-signing verification library.
 *
 * The one header to include. It declares every exported function, type and data object of
 * libcodesign, grouped by subsystem in the headers below, and the platform layer interface
 * that libcodesign calls (implemented on a device by its platform library, on a development
 * machine by libcodesign_host; see <codesign/host.h> for the host controls).
 *
 * Every operation returns a cs_status (CS_STATUS_SUCCESS, 0, is success; <codesign/status.h>
 * names every status) unless its comment says otherwise. The caller of a parser owns the record
 * it fills and releases it with the matching cleanup function; everything else an operation
 * acquires is released before it returns. Each declaration's comment, in its header, is its
 * contract; the sections headed "For platform layers; not for new callers" hold the single
 * steps and hooks the calls below are made of.
 *
 * A new caller needs these calls (complete programs in examples/; keys come from the platform's
 * key storage, or from the images built into the library with CS_OP_SOFTWARE_KEYS):
 *   cs_verify_digital_signature_file     a file whose envelope lies at a known place
 *   cs_verify_digital_signature_buffer   the same for one buffer
 *   cs_verify_digital_signature_buflist  the same for an image held as a list of buffers
 *   code_sign_get_elf_envelope           where the envelope of a signed ELF program lies
 *   code_sign_get_image_envelope         where the envelope of a package lies
 *   cs_cleanup_signature_envelope        releases what those two parsed
 *   code_sign_verify_hash_signature      a base64 signature of a SHA-512 hash
 *   code_sign_decode_error_string        the text of a status
 *
 *     // A file whose envelope is env_size bytes at env_offset:
 *     cs_status s = cs_verify_digital_signature_file(path, env_offset, env_size, 0, 0, 0);
 *     printf("status %u (%s)\n", s, code_sign_decode_error_string(s));
 *
 *     // A signed ELF program: locate the signature note, then verify the file.
 *     code_sign_envelope_ env = {0};
 *     int32_t off, len;
 *     s = code_sign_get_elf_envelope(fd, &env, &off, &len, 0);   // fd open at offset 0
 *     cs_cleanup_signature_envelope(&env);
 *     if (s == CS_STATUS_SUCCESS) s = cs_verify_digital_signature_file(path, off, len, 0, 0, 0);
 *
 *     // A package: the envelope is header record 12; the first 56 bytes hash as zeros.
 *     s = code_sign_get_image_envelope(path, &env, &off, &len, 0);
 *     cs_cleanup_signature_envelope(&env);
 *     if (s == CS_STATUS_SUCCESS)
 *         s = cs_verify_digital_signature_buffer(bytes, size, off, len, 0, CS_OP_ZERO_HEADER);
 *
 *     // An image held in pieces: code_sign_buflist list[n] = {{p0, n0}, {p1, n1}, ...};
 *     s = cs_verify_digital_signature_buflist(list, n0 + n1 + ..., env_offset, env_size, 0, 0);
 *
 * Link with the library and the platform layer: `-lcodesign -lcodesign_host` (pkg-config
 * codesign; CMake: find_package(codesign), then codesign::codesign codesign::codesign_host),
 * or statically with `pkg-config --static --libs codesign` or codesign::codesign_static alone.
 */
#ifndef CODESIGN_CODESIGN_H
#define CODESIGN_CODESIGN_H

#include <codesign/export.h>
#include <codesign/status.h>
#include <codesign/diag.h>
#include <codesign/fileio.h>
#include <codesign/platform.h>
#include <codesign/crypto.h>
#include <codesign/envelope.h>
#include <codesign/locate.h>
#include <codesign/keys.h>
#include <codesign/verify.h>
#include <codesign/commands.h>

#endif
