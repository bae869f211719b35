// SPDX-License-Identifier: Apache-2.0
// A signing helper: a program that signs for cs-sign. It is run without a shell as the words of
// its command line (split at blanks: no quoting, no expansion), followed by the algorithm name
// (SHA512_RSA2048 for a 2048-bit key) and the public key file; it reads the bytes to sign on its
// standard input and writes the raw signature on its standard output.
#pragma once

#include "rsa_key.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace cssign {

std::shared_ptr<ExternalSigner> make_helper_signer(const std::string &command, const std::string &public_key,
                                                   unsigned bits, std::chrono::milliseconds timeout);

} // namespace cssign
