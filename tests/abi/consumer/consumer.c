/* SPDX-License-Identifier: Apache-2.0 */
/* Uses both installed libraries: the library itself and the host platform it calls. */
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    code_sign_envelope_ env;
    /* The last four bytes, 0 0 1 0, announce 256 bytes of fields, but the array ends there, so the
       parser has to answer 53. */
    static const uint8_t truncated[] = {1, 0, 2, 1, 1, 2, 0, 4, 0, 0, 1, 0};
    char mapped[64];

    /* Each check returns its own number, so the exit status alone tells which one failed. */
    if (strcmp(code_sign_decode_error_string(19), "Digital signature verification failure") != 0) return 1;
    if (cs_parse_signature_envelope(truncated, (int32_t)sizeof truncated, &env) != 53) return 2;
    cs_cleanup_signature_envelope(&env);
    cs_host_set_device_root("/device");
    if (platform_map_device_path("/tmp/csinfo", mapped, sizeof mapped) != 0) return 3;
    if (strcmp(mapped, "/device/tmp/csinfo") != 0) return 4;
    printf("consumer ok\n");
    return 0;
}
