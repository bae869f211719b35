// SPDX-License-Identifier: Apache-2.0
// The diagnostic dump of a parsed envelope on standard output.
#include <codesign/envelope.h>
#include <codesign/status.h>

#include "common/byte_reader.hpp"
#include "envelope/envelope_format.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace cs::envelope {
namespace {

const char *text_or_null(const char *text) noexcept { return text != nullptr ? text : cs_null; }

// Prints the signature as big-endian 32-bit groups in "%x" (no leading zeros, no separators);
// a trailing group shorter than 4 bytes is read from the bytes it has.
void print_signature(const std::uint8_t *bytes, std::size_t length) noexcept {
    if (bytes == nullptr) {
        std::fputs(cs_null, stdout);
        return;
    }
    const ByteView view(bytes, length);
    for (std::size_t offset = 0; offset < length; offset += 4) {
        std::uint32_t group = 0;
        if (!view.u32_at(offset, group)) {
            std::uint8_t byte = 0;
            for (std::size_t i = offset; view.u8_at(i, byte); ++i) {
                group = (group << 8) | byte;
            }
        }
        std::printf("%x", group);
    }
}

} // namespace
} // namespace cs::envelope

extern "C" {

void cs_dump_envelope_content(const code_sign_envelope_ *env) {
    using namespace cs::envelope;
    if (env == nullptr) {
        return;
    }
    // One line per field, as the dump has always printed them.
    std::printf("\n\t\t\t\t##################\n");
    std::printf("\t\t\t\tSignature Envelope\n");
    std::printf("\nVersion %d.%d", env->version_major, env->version_minor);
    std::printf("\nhdr_length %u", env->hdr_length);
    std::printf("\nsigner_id_len %d", env->signer_id_len);
    std::printf("\nsigner_name %s", text_or_null(env->signer_name));
    std::printf("\nca serial num len %d", env->ca_serial_num_len);
    std::printf("\nca_serial_num %s", text_or_null(env->ca_serial_num));
    std::printf("\nca_name %s", text_or_null(env->ca_name));
    std::printf("\ndigest_algo %d", env->digest_algo);
    std::printf("\nsign_algo %d", env->sign_algo);
    std::printf("\nmod_size %d", env->mod_size);
    std::printf("\nkey_type %d", env->key_type);
    std::printf("\nkey_version 0x%x", env->key_version);
    std::printf("\nsignature length %d", env->signature_length);
    std::printf("\nsignature TLV offset %d", env->signature_tlv_offset);
    std::printf("\nsignature ");
    print_signature(env->signature, env->signature_length);
    if ((env->bitfield & tag_bit(CS_ENV_TAG_KEY_ID)) != 0) {
        std::printf("\n key_id 0x%lx\n", static_cast<unsigned long>(env->key_id));
    }
    if ((env->bitfield & tag_bit(CS_ENV_TAG_SIGNATURE_V2)) != 0) {
        std::printf("\nSecond Signature TLV offset %d", env->second_signature_tlv_offset);
        std::printf("\nSecond Signature ");
        // The second signature always holds 256 bytes, even when a later 512-byte first
        // signature set signature_length to 512.
        print_signature(env->second_signature,
                        std::min<std::size_t>(env->signature_length, kSignatureLength2048));
    }
    std::printf("\n\t\t\t\t##################\n");
}

} // extern "C"
