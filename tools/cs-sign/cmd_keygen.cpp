#include "commands.hpp"
#include "errors.hpp"
#include "rsa_key.hpp"

#include <iostream>

namespace cssign {

namespace {

int run_keygen(const ParsedArgs &args) {
    auto bits_arg = args.get_uint("bits", 512, 16384);
    if (!bits_arg) throw UsageError("missing required option --bits");
    auto bits = static_cast<unsigned>(*bits_arg);
    uint64_t exponent = args.get_uint_or("exponent", 65537, 3, 0xFFFFFFFFu);
    if (exponent % 2 == 0) throw UsageError("--exponent must be odd");
    const std::string out = args.require("out");
    RsaKey key = RsaKey::generate(bits, exponent);
    write_text_file(out, key.private_pem(args.all("comment")), 0600);
    if (auto pub = args.get("public-out")) write_text_file(*pub, key.public_pem());
    std::cout << "wrote " << out << ": " << key.bits() << "-bit RSA key, exponent " << key.exponent() << "\n";
    return 0;
}

} // namespace

Command keygen_command() {
    return {"generate an RSA private key (PEM)",
            {"keygen",
             "--bits N --out KEY.pem [options]",
             "Generates an RSA key pair and writes the private key as unencrypted PKCS #8 PEM\n"
             "(file mode 0600). Comment lines, if any, come before the BEGIN line.",
             {
                 {"bits", "N", "modulus size in bits (512 to 16384; the verifier takes up to 2048)"},
                 {"exponent", "E", "public exponent (odd, default 65537)"},
                 {"out", "KEY.pem", "the private key file to write"},
                 {"public-out", "PUB.pem", "also write the public key (SubjectPublicKeyInfo PEM)"},
                 {"comment", "TEXT", "a comment line written as '# TEXT' before the key", true},
             }},
            run_keygen};
}

} // namespace cssign
