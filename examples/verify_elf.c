/* SPDX-License-Identifier: Apache-2.0 */
/* Verifies a signed ELF program (one signed with `cs-sign sign-elf`): first locates its
 * signature note, which gives the envelope's place in the file, then verifies the file with
 * the envelope there.
 *
 *     verify_elf PROGRAM
 *
 * The keys come from the platform's key storage (on a development machine: the device root in
 * CODESIGN_DEVICE_ROOT). Prints the status and its text; exits 0 when the program verified. */
#include <codesign/codesign.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    const char *path;
    code_sign_envelope_ env;
    int32_t env_offset = 0, env_size = 0;
    cs_status status;
    int fd;

    if (argc != 2) {
        fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    path = argv[1];

    fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return 2;
    }
    /* The locator parses the note's envelope into env; only its place is needed here, so the
     * record's buffers are released right away (also after a failure). */
    memset(&env, 0, sizeof env);
    status = code_sign_get_elf_envelope(fd, &env, &env_offset, &env_size, 0);
    cs_cleanup_signature_envelope(&env);
    close(fd);

    if (status == CS_STATUS_SUCCESS) {
        status = cs_verify_digital_signature_file(path, env_offset, env_size, 0, 0, 0);
    }

    printf("%s: status %u (%s)\n", path, (unsigned)status, code_sign_decode_error_string(status));
    return status == CS_STATUS_SUCCESS ? 0 : 1;
}
