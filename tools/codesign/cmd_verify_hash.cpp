// SPDX-License-Identifier: Apache-2.0
// codesign verify-hash: a base64 RSA signature over a SHA-512 hash, checked against key storage.
#include "device.hpp"
#include "inputs.hpp"
#include "library_output.hpp"
#include "tool.hpp"

#include "tools/common/files.hpp"
#include "tools/common/hex.hpp"

#include <codesign/crypto.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <cstdio>

namespace cstool {
namespace {

// Takes exactly 128 hex digits, which decode to the 64 bytes of a SHA-512 digest. The size check
// also guards the copy below: more bytes would run past the array, and fewer would leave zeros at
// its end that look like part of the hash.
Digest parse_hash(std::string_view text) {
    const auto bytes = from_hex(text);
    Digest hash{};
    if (!bytes || bytes->size() != hash.size()) throw UsageError("--hash: give 128 hexadecimal digits");
    std::copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

// The file read in pieces through the library's SHA-512: memory stays the same whatever its size.
Digest hash_of_file(const std::string &path) {
    InputFile file(path);
    SHA512_CTX ctx;
    SHA512Init(&ctx);
    // Pieces of 1 MiB (1 << 20 bytes) are asked for, far below what the 32-bit length of
    // SHA512Update can hold, so the narrowing cast loses nothing.
    file.read_chunks(1u << 20, [&](std::span<const std::uint8_t> piece) {
        SHA512Update(&ctx, piece.data(), static_cast<std::uint32_t>(piece.size()));
    });
    Digest digest{};
    SHA512Final(digest.data(), &ctx);
    return digest;
}

// The fewest bytes an RSA signature has (a 512-bit key); the keys in use give 256 or 512.
constexpr std::size_t kMinSignatureBytes = 64;

// Whether `text` is base64 of something as long as a signature: characters of the alphabet, at
// most two '=' at the end, a whole number of groups.
bool plausible_signature(std::string_view text) {
    std::string_view body = text;
    while (!body.empty() && body.size() + 2 > text.size() && body.back() == '=') body.remove_suffix(1);
    const bool alphabet = body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/") ==
                          std::string_view::npos;
    return alphabet && text.size() % 4 == 0 && text.size() / 4 * 3 >= kMinSignatureBytes + 2;
}

// A --signature text given without '@' that is meant as a file: it names something that exists,
// or it is no base64 signature and holds a '/' or a '.' as paths do. A signature's base64 text
// (at least 88 characters) names no file, and it holds no '.'; so no signature is refused here,
// and the library decodes any other text as it always does.
void refuse_path_as_signature(const std::string &text) {
    if (path_kind(text) != PathKind::missing) {
        throw UsageError("--signature: '" + text + "' names a file; give --signature @" + text +
                         " to read the signature from it");
    }
    if (!plausible_signature(text) && text.find_first_of("/.") != std::string::npos) {
        throw UsageError("--signature: '" + text + "' is no base64 signature and looks like a path; give --signature @" +
                         text + " to read the signature from a file");
    }
}

std::string signature_text(const std::string &argument) {
    if (!argument.starts_with("@")) {
        refuse_path_as_signature(argument);
        return argument;
    }
    const std::vector<std::uint8_t> bytes =
        read_regular_file(argument.substr(1), kMaxSignatureText, "a base64 signature file");
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

// Reads and checks the inputs before the library is called, so a usage error or an unreadable file
// ends the command by exception with nothing yet added to the JSON result. The status is both
// recorded in the JSON and returned as the exit code.
int run(Context &context) {
    const GlobalOptions &global = context.global;
    const ParsedArgs &args = context.args;
    // The two flags are equal when both options are given and when neither is, so this one test
    // refuses both cases.
    if (args.has("hash") == args.has("data")) throw UsageError("verify-hash: give one of --hash and --data");
    if (!args.has("signature")) throw UsageError("verify-hash: --signature is required");
    const Digest hash = args.has("hash") ? parse_hash(*args.get("hash")) : hash_of_file(*args.get("data"));
    const std::string signature = signature_text(*args.get("signature"));
    if (signature.empty()) throw UsageError("verify-hash: the signature is empty");
    const std::optional<std::string> product = args.get("product");
    // Stays 0 without --software-keys. The same value is reported in the JSON, so a reader can see
    // which mode the check ran in.
    const std::uint32_t operation_type = global.software_keys ? CS_OP_SOFTWARE_KEYS : 0;

    // Must stand before the library call and the printf lines below: in JSON mode their text is
    // then captured and cannot mix with the JSON object on standard output.
    LibraryOutput library(output_mode(global.json));
    const cs_status status = code_sign_verify_hash_signature(signature.c_str(), hash.data(), global.verbose ? 1 : 0,
                                                             product ? product->c_str() : nullptr, operation_type);
    if (status == 0) {
        std::printf("\nHash signature successfully verified\n");
    } else {
        std::printf("\n%%Error verifying hash signature: %s\n", code_sign_decode_error_string(status));
    }
    // Gives standard output back. The returned text is empty unless the mode was capture, so the
    // member "text" has content only in JSON mode.
    const std::string text = library.finish();
    JsonObject &json = context.json;
    json.add("hash", json_string(to_hex(hash)))
        .add("product", json_optional_string(product))
        .add("operation_type", json_number(operation_type))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)))
        .add("text", json_string(text));
    report_missing_storages(status, global.software_keys, json);
    return static_cast<int>(status);
}

} // namespace

// The command as data: usage, help text, options, examples and exit codes. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command verify_hash_command() {
    return {{"verify-hash",
             "(--hash HEX | --data FILE) --signature BASE64|@FILE [--product NAME]",
             "Verifies a base64 RSA signature of a SHA-512 hash against the primary, then the backup key "
             "storage. Any key type is accepted; --product limits the keys to those of that product. "
             "--software-keys: the primary keys are the images built into the library.",
             {
                 {"hash", "HEX", "the hash, 128 hexadecimal digits"},
                 {"data", "FILE", "the hash of this file's bytes (computed by the library's SHA-512)"},
                 {"signature", "BASE64",
                  "the signature text, or @FILE for a file holding it (at most 64 KiB; white space at its end "
                  "is dropped); a text without '@' that names a file, or that is no base64 signature and holds "
                  "a '/' or a '.', is refused as a path that lacks its '@'"},
                 {"product", "NAME", "only keys whose product name is NAME"},
             },
             "",
             "",
             {"codesign verify-hash --data data.bin --signature @data.sig",
              "codesign verify-hash --data data.bin --signature @data.sig --product \"CODESIGN DEV PRODUCTION 1\""},
             "the verification status (0 success, 1..88); 15 when --data or --signature @FILE cannot be opened, "
             "8 when it is not a regular file or too large, 16 when reading it fails; 100 for a usage error."},
            "verify a base64 signature of a SHA-512 hash",
            run};
}

} // namespace cstool
