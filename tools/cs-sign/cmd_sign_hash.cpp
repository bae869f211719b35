// SPDX-License-Identifier: Apache-2.0
#include "base64.hpp"
#include "commands.hpp"
#include "errors.hpp"
#include "key_source.hpp"
#include "files.hpp"
#include "rsa_key.hpp"

#include <algorithm>
#include <iostream>

namespace cssign {

namespace {

// SHA-512 of a file's contents, read in pieces.
Bytes file_sha512(const InputFile &file) {
    Sha512 h;
    Bytes buffer(1u << 20);
    // The last piece may be shorter than the buffer: a file of 2.5 MiB is hashed as 1 MiB, 1 MiB
    // and 0.5 MiB. An empty file skips the loop and gives the hash of no data.
    for (uint64_t done = 0; done < file.size();) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), file.size() - done));
        file.read_at(done, std::span(buffer.data(), n));
        h.update(std::span(buffer.data(), n));
        done += n;
    }
    return h.finish();
}

// The length alone tells the two forms apart. 64 bytes are taken as the raw hash, whatever they
// contain, since a hexadecimal hash needs 128 digits; other lengths are decoded as hexadecimal.
Bytes hash_from_file(const std::string &path) {
    Bytes content = read_file(path, 4096);
    if (content.size() == 64) return content;
    std::string text(content.begin(), content.end());
    return from_hex(text, "--hash-file");
}

int run_sign_hash(const ParsedArgs &args) {
    const int sources = int{args.has("hash")} + int{args.has("hash-file")} + int{args.has("data")};
    if (sources != 1) throw UsageError("give exactly one of --hash, --hash-file and --data");
    Bytes hash;
    if (auto h = args.get("hash")) hash = from_hex(*h, "--hash");
    if (auto f = args.get("hash-file")) hash = hash_from_file(*f);
    if (auto d = args.get("data")) hash = file_sha512(InputFile::open(*d));
    if (hash.size() != 64) throw UsageError("the hash must be 64 bytes (SHA-512), got " + std::to_string(hash.size()));

    RsaKey key = signing_key(args, "key", true);
    const auto payload = parse_payload(args.get("sig-payload").value_or("digestinfo"));
    const std::string text = base64_encode(key.sign_digest(hash, payload));
    if (auto out = args.get("out"))
        write_text_file(*out, text);
    else
        std::cout << text << "\n";
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command sign_hash_command() {
    return make_command(
        "sign a SHA-512 hash, print the signature in base64",
        {"sign-hash",
         "--key PEM (--hash HEX | --hash-file FILE | --data FILE) [options]",
         "Signs a 64-byte hash with RSA PKCS #1 v1.5 and writes the signature as standard base64\n"
         "with '=' padding and no line breaks (to --out without a line end, else on standard\n"
         "output followed by a newline).",
         {
             {"key", "PEM", "RSA private key: a PEM file or a pkcs11: URI"},
             {"hash", "HEX", "the hash in hexadecimal (128 digits)"},
             {"hash-file", "FILE", "a file holding the hash: 64 raw bytes or 128 hexadecimal digits"},
             {"data", "FILE", "sign the SHA-512 hash of this file's contents"},
             {"sig-payload", "FORM", "digestinfo (default) or bare"},
             {"out", "FILE", "write the base64 text here"},
         }},
        run_sign_hash,
        {
            "cs-sign sign-hash --key keys/dev/dev-production-1.pem --data file.bin",
        });
}

} // namespace cssign
