/* SPDX-License-Identifier: Apache-2.0 */
/* The program's own use of libmd, whose SHA512Init, SHA512Update and SHA512Final share the
 * library's names with a context of another layout. Its own translation unit: libmd's headers
 * and codesign's both name a SHA512_CTX. */
#include <md5.h>
#include <sha512.h>

#include <stdio.h>

static void to_hex(const unsigned char *bytes, int count, char *out) {
    int i;
    for (i = 0; i < count; ++i) sprintf(out + 2 * i, "%02x", bytes[i]);
}

void libmd_digests_of_abc(char sha512_hex[129], char md5_hex[33]);

void libmd_digests_of_abc(char sha512_hex[129], char md5_hex[33]) {
    SHA2_CTX sha;
    MD5_CTX md5;
    unsigned char sha_digest[SHA512_DIGEST_LENGTH];
    unsigned char md5_digest[MD5_DIGEST_LENGTH];

    SHA512Init(&sha);
    SHA512Update(&sha, (const unsigned char *)"abc", 3);
    SHA512Final(sha_digest, &sha);
    MD5Init(&md5);
    MD5Update(&md5, (const unsigned char *)"abc", 3);
    MD5Final(md5_digest, &md5);
    to_hex(sha_digest, SHA512_DIGEST_LENGTH, sha512_hex);
    to_hex(md5_digest, MD5_DIGEST_LENGTH, md5_hex);
}
