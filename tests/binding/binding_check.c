/* SPDX-License-Identifier: Apache-2.0 */
/* Verifies the demo device's package, a copy of it altered after signing and a missing file,
 * runs the self-tests and prints every status and the package's digest. Built plain, it is the
 * reference. Built with DEFINE_OWN it also defines functions of the library's names (as a
 * program, or a digest library such as libmd, may): they answer wrongly and count their calls.
 * Built with WITH_LIBMD it hashes with libmd as well, which is linked ahead of libcodesign.
 * Either way the library's answers must be those of the reference, and the library must never
 * call the program's definitions.
 *
 *     binding_check DEVICE_ROOT */
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int own_calls = 0;

#ifdef DEFINE_OWN
/* The library's names with other behaviour. They are the program's: its own calls reach them. */
void SHA512Init(SHA512_CTX *ctx) {
    ++own_calls;
    memset(ctx, 0x5a, sizeof *ctx);
}

void SHA512Final(uint8_t digest[64], SHA512_CTX *ctx) {
    ++own_calls;
    (void)ctx;
    memset(digest, 0, 64);
}

/* A name the library does not export, with a context of another layout (libmd's). */
void MD5Init(void *ctx) {
    ++own_calls;
    memset(ctx, 0, 88);
}

const char *code_sign_decode_error_string(cs_status status) {
    (void)status;
    ++own_calls;
    return "the program's own text";
}
#endif

#ifdef WITH_LIBMD
void libmd_digests_of_abc(char sha512_hex[129], char md5_hex[33]);
#endif

static uint8_t *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    if (f == NULL) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = malloc((size_t)*size);
        if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    return data;
}

/* Verifies the package bytes as the installer does and prints the status and the digest. */
static void verify_package(const char *label, const char *path, const uint8_t *data, long size) {
    code_sign_envelope_ env;
    int32_t env_offset = 0, env_size = 0;
    uint8_t digest[SHA512_DIGEST_LENGTH_BYTES];
    cs_status status;
    int i;

    memset(&env, 0, sizeof env);
    memset(digest, 0, sizeof digest);
    status = code_sign_get_image_envelope(path, &env, &env_offset, &env_size, 0);
    cs_cleanup_signature_envelope(&env);
    if (status == CS_STATUS_SUCCESS) {
        status = cs_verify_digital_signature_buffer_returning_hash(data, (int32_t)size, env_offset, env_size, 1,
                                                                   CS_OP_ZERO_HEADER, digest, sizeof digest);
    }
    printf("%s: status %u digest ", label, (unsigned)status);
    for (i = 0; i < (int)sizeof digest; ++i) printf("%02x", digest[i]);
    printf("\n");
}

int main(int argc, char **argv) {
    char path[4096];
    char altered[4096];
    uint8_t *data;
    long size = 0;
    FILE *out;

    if (argc != 2) {
        fprintf(stderr, "usage: %s DEVICE_ROOT\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    cs_host_set_device_root(argv[1]);
    snprintf(path, sizeof path, "%s/bootflash/images/demo.pkg", argv[1]);
    snprintf(altered, sizeof altered, "%s/altered.pkg", argv[1]);

    data = read_file(path, &size);
    if (data == NULL) {
        fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    verify_package("demo.pkg", path, data, size);

    /* The same package with one payload byte changed after signing. */
    data[size - 1] ^= 0x01;
    out = fopen(altered, "wb");
    if (out == NULL || fwrite(data, 1, (size_t)size, out) != (size_t)size || fclose(out) != 0) {
        fprintf(stderr, "cannot write %s\n", altered);
        return 2;
    }
    verify_package("altered.pkg", altered, data, size);
    free(data);

    printf("missing file: status %u\n",
           (unsigned)cs_verify_digital_signature_file("/nonexistent/image.bin", 0, 512, 1, 0, 0));
    /* The operator's report line for a status without a line of its own carries the status text. */
    cs_errmsg(9, "image.bin", NULL);
    printf("self-test SHA-512: status %u\n", (unsigned)cs_sha2_self_test(0));
    printf("self-test RSA-2048: status %u\n", (unsigned)cs_self_test_rsa2048(0));
#ifdef WITH_LIBMD
    {
        char sha512_hex[129], md5_hex[33];
        libmd_digests_of_abc(sha512_hex, md5_hex);
        printf("libmd: SHA-512(abc) %s\nlibmd: MD5(abc) %s\n", sha512_hex, md5_hex);
    }
#endif
    printf("calls of the program's own definitions by the library: %d\n", own_calls);
    return 0;
}
