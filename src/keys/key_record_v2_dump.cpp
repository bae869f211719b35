// SPDX-License-Identifier: Apache-2.0
// The debug dump of a parsed version-2 key record on standard output.
#include <codesign/keys.h>
#include <codesign/status.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>

#include "keys/be_words.hpp"
#include "common/algorithm_ids.hpp"

namespace {

// Prints a parsed version-2 record to standard output as labelled lines between two rules, without
// changing the record. Bounded views of the key and signature bytes are made first, then the
// fields are printed in turn, with the key algorithm choosing the labels for the key material.
// Both views are printed word by word through for_each_be_word.
constexpr const char *kRule = "##################################";

// Key material as consecutive 4-byte big-endian words in "%x" form, without separators; a last
// partial word shows its 1 to 3 bytes as one big-endian number.
void print_words(std::span<const std::uint8_t> bytes) {
    // Words are not zero-padded: bytes 00 01 02 03 print as 10203, so the output does not show
    // where a word begins.
    cs::keys::for_each_be_word(bytes, [](std::uint32_t word) { std::printf("%x", word); });
}

} // namespace

extern "C" {

void dump_key_record_info_v2(const code_sign_key_record_v2 *record) {
    if (record == nullptr) {
        return;
    }
    std::uint16_t key_usage = 0;
    // Read in host byte order, not decoded as big-endian: on a little-endian host the wire bytes
    // 00 01 print as 0x100.
    std::memcpy(&key_usage, record->key_usage, sizeof key_usage);
    // Sizes never exceed the inline areas they describe.
    const std::span public_key(record->public_key,
                               std::min<std::size_t>(record->public_key_size, CS_KEY_V2_PUBLIC_KEY_MAX));
    // The clamp limits only the bytes read; the size lines below print the stored sizes.
    const std::span signature(record->key_signature,
                              std::min<std::size_t>(record->key_signature_size, CS_KEY_V2_SIGNATURE_MAX));

    std::printf("\n%s\n", kRule);
    std::printf("       KEY RECORD INFO\n");
    std::printf("Key ID: 0x%" PRIx64 "\n", record->key_id);
    std::printf("Key Usage: 0x%x\n", key_usage);
    std::printf("Key Format: 0x%x\n", record->key_format);
    std::printf("Key Type: 0x%x\n", record->key_type);
    std::printf("Key Algorithm: 0x%x\n", record->key_algo);
    std::printf("Key Info Length: %d\n", record->key_info_len);
    // The parser reads an exponent only for RSA, so the other branch has none to print.
    if (record->key_algo == cs::algorithm::kRsa) {
        std::printf("Modulus size: %d\n", record->public_key_size);
        std::printf("Modulus:\n ");
        print_words(public_key);
        std::printf("Public Exponent size: (%d)\n", record->pub_exp_size);
        std::printf("Public Exponent: %x\n", record->pub_exp);
    } else {
        std::printf("Public key size: %d \n", record->public_key_size);
        std::printf("Public Key Value: \n");
        print_words(public_key);
    }
    std::printf("Product Name : %s\n", record->product_name[0] != '\0' ? record->product_name : not_present);
    // A zero size leaves out the whole section, heading included.
    if (record->key_signature_size != 0) {
        std::printf("Key Signature Size: %d\n", record->key_signature_size);
        std::printf("Key Signature: \n ");
        if (record->key_signature[0] == 0) {
            std::printf("%s \n", not_present);
        } else {
            cs::keys::for_each_be_word(signature, [](std::uint32_t word) { std::printf("%02x", word); });
        }
    }
    std::printf("\n%s\n", kRule);
}

} // extern "C"
