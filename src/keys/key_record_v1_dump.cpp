// SPDX-License-Identifier: Apache-2.0
// The debug dump of a parsed version-1 key record on standard output.
#include <codesign/keys.h>
#include <codesign/status.h>

#include <cstdint>
#include <cstdio>
#include <span>

#include "keys/be_words.hpp"

namespace {

constexpr const char *kRule = "##################################";

// Key material as consecutive 4-byte big-endian words in "%x" form, without separators; a last
// partial word shows its 1 to 3 bytes as one big-endian number.
void print_words(const std::uint8_t *bytes, std::size_t count) {
    if (bytes == nullptr) {
        return;
    }
    cs::keys::for_each_be_word(std::span(bytes, count), [](std::uint32_t word) { std::printf("%x", word); });
}

} // namespace

extern "C" {

void dump_key_record_info(const code_sign_key_record *rec) {
    if (rec == nullptr) {
        return;
    }
    // One line per field in the dump's own words.
    std::printf("\n%s\n", kRule);
    std::printf("       KEY RECORD INFO\n");
    std::printf("Key Type: 0x%x\n", rec->key_type);
    std::printf("Key Signature Algorithm: 0x%x\n", rec->sig_algo);
    std::printf("Key Info Length: %d\n", rec->key_info_len);
    std::printf("Modulus size: %d\n", rec->modulus_size);
    std::printf("Modulus:\n ");
    print_words(rec->modulus, rec->modulus_size);
    std::printf("Public Exponent size: (%d)\n", rec->pub_exp_size);
    std::printf("Public Exponent: %x\n", rec->pub_exp);
    std::printf("Product Name : %s\n", rec->product_name != nullptr ? rec->product_name : not_present);
    std::printf("Key Signature Size: %d\n", rec->key_signature_size);
    std::printf("Key Signature: \n ");
    if (rec->key_signature != nullptr) {
        print_words(rec->key_signature, rec->key_signature_size);
    } else {
        std::printf("%s", not_present);
    }
    std::printf("\n%s\n", kRule);
}

} // extern "C"
