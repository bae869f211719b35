// SPDX-License-Identifier: Apache-2.0
#include "key_source.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "pkcs11_token.hpp"
#include "signing_helper.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace cssign {

namespace {

constexpr uint64_t kDefaultHelperTimeout = 60;

// Options of the commands that read keys, by what the command does with them: data alike in
// form to each command's own table by design.
std::vector<OptionDef> token_options() {
    return {{"pkcs11-module", "PATH",
             "the PKCS#11 module of the token keys whose URI names none (default: the system's modules)"}};
}

std::vector<OptionDef> helper_options() {
    return {
        {"signing-helper", "CMD", "sign with this program instead of --key (--sign-with, --rollover): run without a shell (words split at "
                                  "blanks) with the algorithm name and the public key file added, it reads the "
                                  "bytes to sign on standard input and writes the signature"},
        {"signing-helper-public-key", "PEM", "the public key of the signing helper's key"},
        {"signing-helper-timeout", "SECONDS", "stop a signing helper that takes longer (default 60)"},
    };
}

std::vector<OptionDef> prepare_options() {
    return {{"prepare", "TBS", "sign later: write the output with zero signature fields and the bytes to sign "
                               "to TBS, for 'cs-sign attach' (--key may then be a public key)"}};
}

// Each signature of a prepared object signs these bytes; more than one different is refused.
std::optional<Bytes> g_prepared;
// The --prepare file, written in full beside its place; it takes that place once the command has
// written its output (commit_prepared()), and is removed when the command fails.
std::unique_ptr<OutputFile> g_prepared_file;

class PreparingSigner : public ExternalSigner {
public:
    PreparingSigner(std::string path, size_t size) : path_(std::move(path)), size_(size) {}
    Bytes sign(const Bytes &payload) override {
        // Repeated calls with equal bytes pass, so an object that signs the same payload twice can
        // still be prepared; the first different payload ends the command, since one file can hold
        // only one set of bytes.
        if (g_prepared && *g_prepared != payload)
            throw Failure("the signature fields of this object sign different bytes (tag 11 is itself signed "
                          "before tag 13): it cannot be prepared for signing later");
        if (!g_prepared) {
            // The file is opened at the first signature and not in the constructor, so a command
            // that fails before signing never touches the path.
            g_prepared_file = std::make_unique<OutputFile>(path_, output_mode(path_, 0644));
            g_prepared_file->append(payload);
        }
        g_prepared = payload;
        // The zeros are as long as the key's modulus, so every length and offset around them is
        // already final: a 2048-bit key gives 256 bytes.
        return Bytes(size_, 0);
    }
    // A block of zeros does not verify against the key, so this signer cannot answer true.
    [[nodiscard]] bool checked() const override { return false; }

private:
    std::string path_;
    size_t size_;
};

} // namespace

void add_key_source_options(CommandDef &def) {
    // The lists match def.name exactly, so a renamed or new command has to be entered here to get
    // the options. with_keys gates the others: a name missing there gets nothing, even if another
    // list has it.
    static const std::vector<std::string> with_helper = {"sign-file", "sign-package", "sign-elf", "sign-hash",
                                                         "key-record", "device-root"};
    static const std::vector<std::string> with_prepare = {"sign-file", "sign-package", "sign-elf", "key-record"};
    static const std::vector<std::string> with_keys = {"keygen", "key-record", "sign-file", "sign-package",
                                                       "sign-elf", "sign-hash", "envelope", "device-root"};
    auto has = [&](const std::vector<std::string> &names) {
        return std::find(names.begin(), names.end(), def.name) != names.end();
    };
    if (!has(with_keys)) return;
    for (auto &o : token_options()) def.options.push_back(o);
    if (has(with_helper))
        for (auto &o : helper_options()) def.options.push_back(o);
    if (has(with_prepare))
        for (auto &o : prepare_options()) def.options.push_back(o);
}

void commit_prepared() {
    if (!g_prepared_file) return;
    g_prepared_file->commit();
    g_prepared_file.reset();
}

void configure_key_sources(const ParsedArgs &args) {
    if (auto m = args.get("pkcs11-module")) set_pkcs11_module(*m);
}

// Only a call with `first` set lets the helper stand in; for any other key the option itself is
// needed, even when --signing-helper is given.
RsaKey signing_key(const ParsedArgs &args, const std::string &option, bool first) {
    const auto named = args.get(option);
    const bool helper = first && args.has("signing-helper");
    if (helper && named) throw UsageError("give either --" + option + " or --signing-helper");
    // Called for its check alone; the value is already in `named`.
    if (!named && !helper) (void)args.require(option);
    if (helper && args.has("prepare")) throw UsageError("give either --signing-helper or --prepare");
    std::optional<RsaKey> key;
    if (helper) {
        const std::string pub = args.require("signing-helper-public-key");
        // The helper keeps the private half, so the key is built from the public file and its
        // signing is handed over below.
        key = RsaKey::load(pub);
        const uint64_t seconds = args.get_uint_or("signing-helper-timeout", kDefaultHelperTimeout, 1, 86400);
        key->set_external(make_helper_signer(*args.get("signing-helper"), pub, key->bits(),
                                             std::chrono::seconds(seconds)));
    } else {
        key = RsaKey::load(*named);
    }
    // This returns before ready_to_sign(), which is what lets --key name a public key here.
    if (auto tbs = args.get("prepare")) {
        key->set_external(std::make_shared<PreparingSigner>(*tbs, key->size_bytes()));
        return std::move(*key);
    }
    // Getting ready now brings up a login problem before the command does its work.
    key->ready_to_sign();
    return std::move(*key);
}

} // namespace cssign
