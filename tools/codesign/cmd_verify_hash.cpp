// codesign verify-hash: a base64 RSA signature over a SHA-512 hash, checked against key storage.
#include "commands.hpp"
#include "inputs.hpp"
#include "output.hpp"

#include <codesign/crypto.h>
#include <codesign/status.h>
#include <codesign/verify.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace cstool {
namespace {

constexpr std::string_view kHelp =
    "Usage: codesign verify-hash (--hash HEX | --data FILE) --signature BASE64|@FILE [--product NAME] [--json]\n"
    "\n"
    "Verifies a base64 RSA signature of a SHA-512 hash against the primary, then the backup\n"
    "key storage. Any key type is accepted; --product limits the keys to those of that product.\n"
    "\n"
    "  --hash HEX            the hash, 128 hexadecimal digits\n"
    "  --data FILE           the hash of this file's bytes (computed by the library's SHA-512)\n"
    "  --signature BASE64    the signature text, or @FILE for a file holding it (white space at\n"
    "                        its end is dropped)\n"
    "  --product NAME        only keys whose product name is NAME\n"
    "  --software-keys       the primary keys are the images built into the library\n"
    "  --json                print one JSON object: status, its text, the hash and the product\n"
    "\n"
    "Exit status: the verification status (0 success, 1..88), 100 for a usage error, 101 when\n"
    "--data or --signature @FILE cannot be read.\n";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Digest parse_hash(std::string_view text) {
    Digest hash{};
    if (text.size() != hash.size() * 2) throw UsageError("--hash: give 128 hexadecimal digits");
    for (std::size_t i = 0; i < hash.size(); ++i) {
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw UsageError("--hash: give 128 hexadecimal digits");
        hash[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return hash;
}

Digest hash_of_file(const std::string &path) {
    const std::vector<std::uint8_t> data = read_file(path);
    SHA512_CTX ctx;
    SHA512Init(&ctx);
    constexpr std::size_t kChunk = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t done = 0; done < data.size();) {
        const std::size_t n = std::min(kChunk, data.size() - done);
        SHA512Update(&ctx, data.data() + done, static_cast<std::uint32_t>(n));
        done += n;
    }
    Digest digest{};
    SHA512Final(digest.data(), &ctx);
    return digest;
}

std::string signature_text(const std::string &argument) {
    if (!argument.starts_with("@")) return argument;
    const std::vector<std::uint8_t> bytes = read_file(argument.substr(1));
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

int run(const GlobalOptions &global, const std::vector<std::string> &args) {
    const CommandArgs parsed =
        parse_command_args(args, {{"hash", true}, {"data", true}, {"signature", true}, {"product", true}});
    if (!parsed.operands().empty()) throw UsageError("verify-hash: takes options only");
    if (parsed.has("hash") == parsed.has("data")) throw UsageError("verify-hash: give one of --hash and --data");
    if (!parsed.has("signature")) throw UsageError("verify-hash: --signature is required");
    const Digest hash = parsed.has("hash") ? parse_hash(*parsed.get("hash")) : hash_of_file(*parsed.get("data"));
    const std::string signature = signature_text(*parsed.get("signature"));
    const std::optional<std::string> product = parsed.get("product");
    const std::uint32_t operation_type = global.software_keys ? CS_OP_SOFTWARE_KEYS : 0;

    StdoutToStderr quiet(global.json);
    const cs_status status = code_sign_verify_hash_signature(signature.c_str(), hash.data(),
                                                             global.verbose ? 1 : 0,
                                                             product ? product->c_str() : nullptr, operation_type);
    quiet.restore();
    if (!global.json) {
        if (status == 0) {
            std::printf("\nHash signature successfully verified\n");
        } else {
            std::printf("\n%%Error verifying hash signature: %s\n", code_sign_decode_error_string(status));
        }
        return static_cast<int>(status);
    }
    JsonObject out;
    out.add("command", json_string("verify-hash"))
        .add("hash", json_string(hex(hash)))
        .add("product", product ? json_string(*product) : json_null())
        .add("operation_type", json_number(operation_type))
        .add("status", json_number(status))
        .add("status_text", json_string(code_sign_decode_error_string(status)));
    print_json(out);
    return static_cast<int>(status);
}

} // namespace

Command verify_hash_command() {
    return {"verify-hash", "verify a base64 signature of a SHA-512 hash", kHelp, run};
}

} // namespace cstool
