// SPDX-License-Identifier: Apache-2.0
// Where a signing key is: a PEM file, a PKCS#11 token (a "pkcs11:" URI), or a signing helper
// (--signing-helper) in place of the command's first key. With --prepare, nothing signs: the
// signature fields are left zero and the bytes to sign are written to a file, for `attach`.
#pragma once

#include "cli.hpp"
#include "rsa_key.hpp"

#include <string>
#include <vector>

namespace cssign {

// Adds to a command's table the options that say where its keys are (--pkcs11-module, the
// signing helper's, --prepare), as far as the command takes keys.
void add_key_source_options(CommandDef &def);

// Applies the options that hold for every key of the command (--pkcs11-module).
void configure_key_sources(const ParsedArgs &args);

// The key of `option`, ready to sign (token logged in to): the PEM file or token key it names,
// or, for the command's first key (`first`) when the option is absent, the signing helper's.
// With --prepare, its signatures are zero placeholders and what they would sign goes to the
// --prepare file; the key may then be a public key.
RsaKey signing_key(const ParsedArgs &args, const std::string &option, bool first);

// Puts the --prepare file in its place, once the command has written its output whole; a command
// that fails leaves none and the file it would replace as it was.
void commit_prepared();

} // namespace cssign
