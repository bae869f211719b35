/* SPDX-License-Identifier: Apache-2.0 */
/* Verifies a package as the device's installer does: the envelope is the record of type 12 in
 * the image header, and the package is hashed with its first 56 bytes (the part of the header
 * that changes after signing) taken as zeros.
 *
 *     verify_package PACKAGE
 *
 * The keys come from the platform's key storage (on a development machine: the device root in
 * CODESIGN_DEVICE_ROOT). Prints the status and its text; exits 0 when the package verified. */
#include <codesign/codesign.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* Maps the package and verifies it in place with the envelope at env_offset. */
static cs_status verify_mapped(const char *path, int32_t env_offset, int32_t env_size) {
    struct stat st;
    void *data;
    cs_status status;
    int fd = open(path, O_RDONLY);

    if (fd < 0) return 15; /* "Failure in opening the file" */
    if (fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > INT32_MAX) {
        close(fd);
        return 9; /* "Invalid image" */
    }
    data = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (data == MAP_FAILED) return 2; /* "Unable to allocate memory" */

    status = cs_verify_digital_signature_buffer(data, (int32_t)st.st_size, env_offset, env_size, 0,
                                                CS_OP_ZERO_HEADER);
    munmap(data, (size_t)st.st_size);
    return status;
}

int main(int argc, char **argv) {
    const char *path;
    code_sign_envelope_ env;
    int32_t env_offset = 0, env_size = 0;
    cs_status status;

    if (argc != 2) {
        fprintf(stderr, "usage: %s PACKAGE\n", argv[0]);
        return 2;
    }
    path = argv[1];

    /* Locate the envelope in the image header. CS_STATUS_ENV_MISSING_FIELDS means it parsed
     * with fields missing: it is still located, and the verification rejects it with its own
     * status. */
    memset(&env, 0, sizeof env);
    status = code_sign_get_image_envelope(path, &env, &env_offset, &env_size, 0);
    cs_cleanup_signature_envelope(&env);

    if (status == CS_STATUS_SUCCESS || status == CS_STATUS_ENV_MISSING_FIELDS) {
        status = verify_mapped(path, env_offset, env_size);
    }

    printf("%s: status %u (%s)\n", path, (unsigned)status, code_sign_decode_error_string(status));
    return status == CS_STATUS_SUCCESS ? 0 : 1;
}
