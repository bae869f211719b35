/* SPDX-License-Identifier: Apache-2.0 */
/* Verifies a file whose signature envelope lies at a known place: ENV_SIZE bytes at ENV_OFFSET
 * (for a file signed with `cs-sign sign-file`, the offset and size it printed).
 *
 *     verify_file FILE ENV_OFFSET ENV_SIZE
 *
 * The keys come from the platform's key storage (on a development machine: the device root in
 * CODESIGN_DEVICE_ROOT). Prints the status and its text; exits 0 when the file verified. */
#include <codesign/codesign.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    const char *path;
    long offset, size;
    cs_status status;

    /* The same arguments as verify_buflist.c: each example is a standalone program a reader copies, so
     * each reads its own command line. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s FILE ENV_OFFSET ENV_SIZE\n", argv[0]);
        return 2;
    }
    path = argv[1];
    offset = strtol(argv[2], NULL, 0);
    size = strtol(argv[3], NULL, 0);

    /* Offset and size in the file, not verbose, no KVO MD5, an ordinary (not boot-time) check. */
    status = cs_verify_digital_signature_file(path, (int32_t)offset, (int32_t)size, 0, 0, 0);

    printf("%s: status %u (%s)\n", path, (unsigned)status, code_sign_decode_error_string(status));
    return status == CS_STATUS_SUCCESS ? 0 : 1;
}
