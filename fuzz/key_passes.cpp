// SPDX-License-Identifier: Apache-2.0
// The key storage passes of signature verification and of signed-hash verification over a
// fuzzed key storage buffer: every record the walk accepts reaches the RSA check with the
// modulus and exponent it carries. Input (big-endian):
//   byte 0      bits 0-1 the envelope's key type (1 + value mod 3), bit 2 a second signature
//               (tag 13) in use, bit 3 verbose, bits 4-5 the pass (0 envelope/version 1,
//               1 envelope/version 2, 2 signed hash/version 1, 3 signed hash/version 2),
//               bit 6 a product name asked for, bit 7 operation type 16 instead of 0
//   byte 1      the envelope's key version
//   64 bytes    the digest
//   2 bytes     the signature length, then the signature
//   the rest    the key storage buffer
// Version-1 records have their key signature checked with the development rollover key of the
// prepared device root, except the rollover keys of the envelope pass and, in the signed-hash
// pass, a rollover-type record that is the device's own rollover key (looked up in the
// prepared root's revocation storage).
#include "fuzz_support.hpp"

#include <array>
#include <vector>

// libFuzzer's entry points: every target is a program of its own and defines both, so their
// first lines (quiet output, device roots, the size guard, the first control byte) are alike
// across fuzz/*.cpp by design; what they share is already one call each into fuzz_support.hpp.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::quiet_and_verbose();
    static const std::string root = fuzz::prepared_device("keystore");
    cs_host_set_device_root(root.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) {
        return 0;
    }
    fuzz::InputReader in(data, size);
    const uint8_t flags = in.u8();
    const uint8_t key_version = in.u8();
    const auto digest = in.bytes<SHA512_DIGEST_LENGTH_BYTES>();
    const unsigned pass = (flags >> 4) & 3;
    const std::span<const uint8_t> signature_bytes = in.take(in.u16());
    // An envelope's signature field holds 256 or 512 bytes; a decoded base64 text any number.
    size_t signature_length = signature_bytes.size();
    if (pass < 2) {
        signature_length = signature_length <= 256 ? 256 : 512;
    }
    std::vector<uint8_t> signature(signature_bytes.begin(), signature_bytes.end());
    signature.resize(signature_length);
    std::vector<uint8_t> storage(in.rest().begin(), in.rest().end());
    const auto storage_size = static_cast<int32_t>(storage.size());

    const int verbose = (flags >> 3) & 1;
    const uint32_t operation_type = (flags & 0x80) != 0 ? CS_OP_VERIFIER : 0;
    const char *product = (flags & 0x40) != 0 ? "CODESIGN DEV PRODUCTION 1" : nullptr;
    uint8_t max_version = 'A';

    code_sign_envelope_ env{};
    env.key_type = static_cast<uint8_t>(1 + (flags & 3) % 3);
    env.key_version = key_version;
    env.signature = signature.data();
    env.second_signature = signature.data();
    env.signature_length = static_cast<uint16_t>(signature.size());
    env.bitfield = CS_ENV_REQUIRED_MASK | ((flags & 4) != 0 ? 1u << 12 : 0);

    switch (pass) {
    case 0:
        (void)code_sign_verify_signature_internal(&env, digest.data(), &max_version, storage.data(), storage_size,
                                                  operation_type, verbose);
        break;
    case 1:
        (void)code_sign_verify_signature_internal_v2(&env, digest.data(), &max_version, storage.data(),
                                                     storage_size, operation_type, verbose);
        break;
    case 2:
        (void)code_sign_verify_rsa_signature_internal(signature.data(), static_cast<int>(signature.size()),
                                                      digest.data(), &max_version, storage.data(), storage_size,
                                                      verbose, product);
        break;
    default:
        (void)code_sign_verify_rsa_signature_internal_v2(signature.data(), static_cast<int>(signature.size()),
                                                         digest.data(), &max_version, storage.data(),
                                                         storage_size, verbose, product);
        break;
    }
    fuzz::expect_nothing_left_open();
    return 0;
}
