// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "errors.hpp"
#include "output_files.hpp"
#include "pkcs11_token.hpp"
#include "rsa_key.hpp"

#include <iostream>
#include <optional>

namespace cssign {

namespace {

// The verifier's big numbers hold 129 32-bit digits, and a product of two numbers needs the
// digits of both: RSA moduli of up to 64 digits (2048 bits) can be verified. Key signatures in
// key records are 256 bytes, that is 2048-bit keys exactly.
constexpr unsigned kMaxVerifiableBits = 2048;
// A SHA-512 DigestInfo payload (83 bytes) in a PKCS #1 v1.5 block needs an 94-byte modulus.
constexpr unsigned kMinVerifiableBits = 752;

int run_keygen(const ParsedArgs &args) {
    const auto bits = static_cast<unsigned>(args.get_uint_or("bits", kMaxVerifiableBits, 512, 16384));
    if (bits > kMaxVerifiableBits)
        throw UsageError("--bits " + std::to_string(bits) + ": the verifier cannot check signatures of keys over " +
                         std::to_string(kMaxVerifiableBits) +
                         " bits (its arithmetic stops at 2048-bit moduli), so everything signed with this key "
                         "would fail verification");
    if (bits < kMinVerifiableBits)
        throw UsageError("--bits " + std::to_string(bits) + ": a SHA-512 signature needs a modulus of at least " +
                         std::to_string(kMinVerifiableBits) + " bits");
    uint64_t exponent = args.get_uint_or("exponent", 65537, 3, 0xFFFFFFFFu);
    if (exponent % 2 == 0) throw UsageError("--exponent must be odd");
    const std::string out = args.require("out");
    const std::optional<std::string> pub = args.get("public-out");
    if (pub && *pub == out) throw UsageError("--out and --public-out name the same file");
    // What would be replaced is checked before the key is made: an existing key is never lost to
    // a new one.
    const bool force = args.has("force");
    if (pub) refuse_existing_output(*pub, force);
    if (is_pkcs11_uri(out)) {
        // Made in the token: only the public key comes out, printed as PEM.
        RsaKey key = generate_token_key(out, bits, exponent);
        if (pub) write_output_text(*pub, key.public_pem(), force);
        std::cout << key.public_pem();
        return 0;
    }
    refuse_existing_output(out, force);
    RsaKey key = RsaKey::generate(bits, exponent);
    // Both files take their places together, or neither does: a key is never left beside the
    // public key of another.
    OutputSet files(force);
    files.add_text(out, key.private_pem(args.all("comment")), 0600, true);
    if (pub) files.add_text(*pub, key.public_pem());
    files.commit();
    std::cout << "wrote " << out << ": " << key.bits() << "-bit RSA key, exponent " << key.exponent() << "\n";
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command keygen_command() {
    return make_command(
        "generate an RSA private key (PEM)",
        {"keygen",
         "--out KEY.pem [options]",
         "Generates an RSA key pair and writes the private key as unencrypted PKCS #8 PEM\n"
         "(file mode 0600). Comment lines, if any, come before the BEGIN line. An existing --out or\n"
         "--public-out file is never replaced without --force: the command fails before it makes a key.",
         {
             {"bits", "N", "modulus size in bits, 752 to 2048 (default 2048): the verifier checks signatures "
                           "of keys up to 2048 bits, and key records carry 2048-bit key signatures"},
             {"exponent", "E", "public exponent (odd, default 65537)"},
             {"out", "KEY.pem", "the private key file to write; or a pkcs11: URI naming the new key (object=): the "
                                "key pair is made in that token, the private key never leaves it, and the public "
                                "key PEM is printed"},
             {"public-out", "PUB.pem", "also write the public key (SubjectPublicKeyInfo PEM)"},
             {"comment", "TEXT", "a comment line written as '# TEXT' before the key", true},
             force_option("--out and --public-out"),
         }},
        run_keygen,
        {
            "cs-sign keygen --out acme-production.pem",
            "cs-sign keygen --bits 2048 --exponent 3 --out small-exponent.pem --public-out small-exponent.pub.pem",
        });
}

} // namespace cssign
