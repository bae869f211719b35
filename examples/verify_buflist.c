/* SPDX-License-Identifier: Apache-2.0 */
/* Verifies an image that is held as a list of buffers, as it arrives block by block from a
 * network or a flash device: the envelope (ENV_SIZE bytes at ENV_OFFSET of the whole image) may
 * lie across blocks. Here the blocks are the file's contents in pieces of 4 KiB.
 *
 *     verify_buflist FILE ENV_OFFSET ENV_SIZE
 *
 * The keys come from the platform's key storage (on a development machine: the device root in
 * CODESIGN_DEVICE_ROOT). Prints the status and its text; exits 0 when the image verified. */
#include <codesign/codesign.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define BLOCK_SIZE 4096
#define MAX_BLOCKS 4096 /* images below 16 MiB */

int main(int argc, char **argv) {
    static code_sign_buflist list[MAX_BLOCKS];
    const char *path;
    long offset, size;
    int32_t total = 0;
    size_t count = 0, i;
    cs_status status;
    FILE *file;
    int whole;

    /* The same arguments as verify_file.c: each example is a standalone program a reader copies, so
     * each reads its own command line. */
    if (argc != 4) {
        fprintf(stderr, "usage: %s FILE ENV_OFFSET ENV_SIZE\n", argv[0]);
        return 2;
    }
    path = argv[1];
    offset = strtol(argv[2], NULL, 0);
    size = strtol(argv[3], NULL, 0);

    file = fopen(path, "rb");
    if (file == NULL) {
        perror(path);
        return 2;
    }
    /* Every entry is one block; the list has no terminator, its total size says where it ends. */
    while (count < MAX_BLOCKS) {
        uint8_t *block = malloc(BLOCK_SIZE);
        size_t got;
        if (block == NULL) break;
        got = fread(block, 1, BLOCK_SIZE, file);
        if (got == 0) {
            free(block);
            break;
        }
        list[count].data = block;
        list[count].length = (int32_t)got;
        total += (int32_t)got;
        ++count;
    }
    /* Stopped before the end (too large, unreadable, no memory): the list is not the image. */
    whole = feof(file) && !ferror(file);
    fclose(file);

    status = !whole ? 16 /* "Failure in reading the file" */
                    : cs_verify_digital_signature_buflist(list, total, (int32_t)offset, (int32_t)size, 0, 0);

    for (i = 0; i < count; ++i) free((void *)list[i].data);
    printf("%s: status %u (%s)\n", path, (unsigned)status, code_sign_decode_error_string(status));
    return status == CS_STATUS_SUCCESS ? 0 : 1;
}
