// SPDX-License-Identifier: Apache-2.0
// Keys in a PKCS#11 token, named by RFC 7512 URIs ("pkcs11:token=release;object=production-1").
// p11-kit parses the URIs, matches them against modules, tokens and objects, and loads the
// modules: the one the URI names (module-path=, module-name=), else the one given with
// --pkcs11-module, else those configured for the system. The private key never leaves the
// token: the token signs the PKCS #1 v1.5 payload with CKM_RSA_PKCS, one call per signature.
#pragma once

#include "rsa_key.hpp"

#include <string>

namespace cssign {

// True for a key argument that is a PKCS#11 URI rather than a PEM file.
bool is_pkcs11_uri(const std::string &text);

// The module used when a URI names none (--pkcs11-module); empty: the system's modules.
void set_pkcs11_module(const std::string &path);

// Ends every token session and finalises the modules; cs-sign calls it before it exits.
void close_pkcs11();

// The public key of the object the URI names, read from the token, with the token as its signer
// unless the URI names a public key or certificate (type=public, type=cert). The PIN is asked
// for only when the key first signs.
RsaKey load_token_key(const std::string &uri);

// Generates an RSA key pair in the token, labelled as the URI's object= says (and with its id=,
// else a random one): the private key sensitive and not extractable. Returns its public key.
RsaKey generate_token_key(const std::string &uri, unsigned bits, uint64_t exponent);

} // namespace cssign
