/* SPDX-License-Identifier: Apache-2.0 */
/* Every public header in one translation unit that compiles as C and as C++, with the layouts
 * that C and C++ callers share checked at compile time. header_modes.sh compiles it in each
 * language standard the headers support, warnings as errors. */
#include <codesign/codesign.h>
#include <codesign/host.h>

#include <stddef.h>

#ifdef __cplusplus
#include <type_traits>
#include <utility>
#define LAYOUT_CHECK(name, ...) static_assert(__VA_ARGS__, #name)
#else
#define LAYOUT_CHECK(name, ...) typedef char layout_check_##name[(__VA_ARGS__) ? 1 : -1]
#endif

/* The RSA public key record: two 32-bit fields, then the modulus bytes. C names them with a
 * flexible array member, C++ with modulus(); the record is 8 bytes plus the modulus either way. */
LAYOUT_CHECK(rsa_key_size, sizeof(rsa_public_key) == 8);
LAYOUT_CHECK(rsa_key_exponent, offsetof(rsa_public_key, pub_exp) == 0);
LAYOUT_CHECK(rsa_key_length, offsetof(rsa_public_key, modulus_len) == 4);
#ifdef __cplusplus
LAYOUT_CHECK(rsa_key_standard_layout, std::is_standard_layout<rsa_public_key>::value);
LAYOUT_CHECK(rsa_key_trivial, std::is_trivially_copyable<rsa_public_key>::value);
LAYOUT_CHECK(rsa_key_modulus_type, std::is_same<decltype(std::declval<rsa_public_key &>().modulus()), uint8_t *>::value);
LAYOUT_CHECK(rsa_key_const_modulus_type,
             std::is_same<decltype(std::declval<const rsa_public_key &>().modulus()), const uint8_t *>::value);
#else
LAYOUT_CHECK(rsa_key_modulus, offsetof(rsa_public_key, modulus) == sizeof(rsa_public_key));
#endif
