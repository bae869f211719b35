/* SPDX-License-Identifier: Apache-2.0 */
/* The library through its C interface: lookups, the envelope parser, the host platform's
 * device root and the layout of the platform record. Exits 0 when every check holds. */
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Builds one signed envelope in memory and compares what the library's C functions return with
   values worked out by hand from those bytes. The put functions append fields, build_envelope
   strings them together and writes the header last, and main parses the result twice: once whole
   and once a byte short. Failed checks are counted in one static counter, which decides the exit
   status at the end, so a single run reports each failure it meets. */
static int failures = 0;

/* The condition is evaluated exactly once and may do real work: main runs its parse calls inside
   it. The do/while wrapper makes the macro a single statement, and a failure does not stop the
   run. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

/* Appends a TLV with a 16-bit big-endian length. */
static size_t put_tlv(uint8_t *out, size_t at, uint8_t tag, const uint8_t *value, uint16_t length) {
    /* Returns the offset just past the new field, to be passed as the next at. There is no bounds
       check, so out needs 3 + length bytes free from at. A length of 256 is stored as 01 00. */
    out[at] = tag;
    out[at + 1] = (uint8_t)(length >> 8);
    out[at + 2] = (uint8_t)length;
    if (length != 0) memcpy(out + at + 3, value, length);
    return at + 3u + length;
}

static size_t put_byte_tlv(uint8_t *out, size_t at, uint8_t tag, uint8_t value) {
    return put_tlv(out, at, tag, &value, 1);
}

/* A valid envelope: signer identity, codes, a 256-byte signature and key version 'B'. */
static int32_t build_envelope(uint8_t *out) {
    /* The three identity fields take 31 + 5 + 7 = 43 bytes of the 64 in identity; longer strings
       need a larger array. */
    static const char name[] = "CN=C Client;OU=Build;O=Maker";
    static const char serial[] = "42";
    static const char ca[] = "Root";
    uint8_t identity[64];
    uint8_t signature[256];
    size_t id_len = 0;
    /* The first 12 bytes are left for the header, which holds the size of what follows and so can
       be filled in only after the fields and padding. */
    size_t at = 12;
    uint32_t region;

    id_len = put_tlv(identity, id_len, CS_ENV_TAG_SIGNER_NAME, (const uint8_t *)name, (uint16_t)strlen(name));
    id_len = put_tlv(identity, id_len, CS_ENV_TAG_CA_SERIAL, (const uint8_t *)serial, (uint16_t)strlen(serial));
    id_len = put_tlv(identity, id_len, CS_ENV_TAG_CA_NAME, (const uint8_t *)ca, (uint16_t)strlen(ca));
    memset(signature, 0x5C, sizeof signature);

    at = put_tlv(out, at, CS_ENV_TAG_SIGNER_ID, identity, (uint16_t)id_len);
    at = put_byte_tlv(out, at, CS_ENV_TAG_DIGEST_ALGO, 0);
    at = put_byte_tlv(out, at, CS_ENV_TAG_SIGN_ALGO, 1);
    at = put_byte_tlv(out, at, CS_ENV_TAG_MOD_SIZE, 0);
    at = put_byte_tlv(out, at, CS_ENV_TAG_KEY_TYPE, 2);
    at = put_tlv(out, at, CS_ENV_TAG_SIGNATURE, signature, sizeof signature);
    at = put_byte_tlv(out, at, CS_ENV_TAG_KEY_VERSION, 'B');
    while ((at - 12) % 4 != 0) out[at++] = CS_ENV_PAD_BYTE;

    /* Counts the padding but not the header. Here the fields end at 337, three pad bytes bring
       that to 340, and the region is 328, stored as 00 00 01 48. */
    region = (uint32_t)(at - 12);
    out[0] = CS_ENV_TAG_VERSION;
    out[1] = 0;
    out[2] = 2;
    out[3] = 1;
    out[4] = 1;
    out[5] = CS_ENV_TAG_HDR_LENGTH;
    out[6] = 0;
    out[7] = 4;
    out[8] = (uint8_t)(region >> 24);
    out[9] = (uint8_t)(region >> 16);
    out[10] = (uint8_t)(region >> 8);
    out[11] = (uint8_t)region;
    return (int32_t)at;
}

int main(void) {
    uint8_t envelope[512];
    code_sign_envelope_ env;
    int32_t length = build_envelope(envelope);
    char mapped[256];

    /* The status names: the numbers callers keep, and the first number past the table. */
    CHECK(CS_STATUS_VERIFICATION_FAILURE == 19u && CS_STATUS_ENV_MISSING_FIELDS == 54u);
    /* Ties the count to the last status, so a status added after it must be reflected here. */
    CHECK(CS_STATUS_TRUST_ANCHOR_FAILURE + 1u == CS_STATUS_COUNT);
    CHECK(strcmp(code_sign_decode_error_string(CS_STATUS_VERIFICATION_FAILURE), "Digital signature verification failure") == 0);
    CHECK(strcmp(code_sign_decode_error_string(CS_STATUS_TRUST_ANCHOR_FAILURE), "Vetch/Sorrel failure.") == 0);
    CHECK(strcmp(code_sign_decode_error_string(CS_STATUS_COUNT), "Unknown error code") == 0);
    CHECK(strcmp(code_sign_get_keyname(2), "DEV") == 0);
    CHECK(strcmp(code_sign_env_decode_name(13), "SignedV2 Hash") == 0);
    CHECK(strcmp(cs_null, "Null") == 0);
    /* The expected result is the number of characters printed: 8 + 1 + 1 and the newline. */
    CHECK(cs_printf_trace("%s %d\n", "c client", 1) == 11);

    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    CHECK(cs_debug_errors == 1);
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    CHECK(cs_debug_errors == 0);

    CHECK(cs_parse_and_verify_signature_envelope(envelope, length, &env) == CS_STATUS_SUCCESS);
    CHECK(env.key_version == 'B' && env.key_type == 2 && env.signature_length == 256);
    CHECK(env.signer_name != NULL && strcmp(env.signer_name, "CN=C Client;OU=Build;O=Maker") == 0);
    /* Header, signer field head, 43 identity bytes and four one-byte fields of 4 bytes each: the
       signature field starts at 74. */
    CHECK(env.signature_tlv_offset == 12 + 3 + (int32_t)env.signer_id_len + 4 * 4);
    CHECK(env.bitfield == CS_ENV_REQUIRED_MASK);
    /* Must come before env is used for the next parse, which would otherwise overwrite pointers
       still in use. */
    cs_cleanup_signature_envelope(&env);
    CHECK(env.signer_name == NULL && env.signature == NULL);
    /* The header still promises 12 + 328 = 340 bytes while only 339 are passed. */
    CHECK(cs_parse_and_verify_signature_envelope(envelope, length - 1, &env) == CS_STATUS_ENV_BAD_HEADER_LENGTH);
    CHECK(env.signer_name == NULL);

    cs_process_suspend();
    cs_fd_set_verbose(0, 0);

    cs_host_set_device_root("/srv/device");
    CHECK(strcmp(cs_host_device_root(), "/srv/device") == 0);
    CHECK(platform_map_device_path("/tmp/csinfo", mapped, sizeof mapped) == 0);
    CHECK(strcmp(mapped, "/srv/device/tmp/csinfo") == 0);
    cs_host_set_device_root(NULL);

    /* The platform record: the offsets its readers rely on (on a 64-bit platform). */
    if (sizeof(void *) == 8) {
        CHECK(offsetof(platform_code_sign_info, verifier_entity) == 2);
        CHECK(offsetof(platform_code_sign_info, verifier_version) == 8);
        CHECK(offsetof(platform_code_sign_info, envelope) == 24);
        CHECK(offsetof(platform_code_sign_info, envelope_len) == 32);
    }

    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
