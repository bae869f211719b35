// SPDX-License-Identifier: Apache-2.0
#include "commands.hpp"
#include "envelope_options.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "key_record.hpp"

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <unistd.h>
#include <sys/stat.h>

namespace cssign {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kProduction = 1, kSpecial = 2, kRollover = 3;
// Key records carry 256-byte key signatures made by the rollover key, and the verifier checks
// RSA signatures of keys up to 2048 bits.
constexpr unsigned kRolloverBits = 2048;
constexpr unsigned kMaxKeyBits = 2048;

struct StoredKey {
    RsaKey key;
    uint8_t type;
    std::string product;
};

StoredKey load_key(const std::string &path, uint8_t type, const std::optional<std::string> &product = std::nullopt) {
    StoredKey k{RsaKey::load(path), type, {}};
    k.product = product.value_or(k.key.stem());
    const unsigned bits = k.key.bits();
    if (type == kRollover && bits != kRolloverBits)
        throw Failure("'" + k.key.origin() + "' is a " + std::to_string(bits) +
                      "-bit key: a rollover key signs key records with 256-byte signatures, so it must be a "
                      "2048-bit key");
    if (bits > kMaxKeyBits)
        throw Failure("'" + k.key.origin() + "' is a " + std::to_string(bits) + "-bit key: the verifier checks keys of up to " +
                      std::to_string(kMaxKeyBits) + " bits");
    return k;
}

// The records of `keys` end to end, each signed by `signer` (rollover records are not signed).
Bytes storage_of(std::span<const StoredKey> keys, const RsaKey *signer, uint8_t key_version) {
    Bytes storage;
    for (const auto &k : keys) {
        KeyRecordParams params;
        params.public_key = k.key.modulus();
        params.pub_exp = k.key.exponent();
        params.key_type = k.type;
        params.key_version = key_version;
        params.product_name.assign(k.product.begin(), k.product.end());
        params.signer = k.type == kRollover ? nullptr : signer;
        const Bytes record = build_key_record(params).bytes;
        storage.insert(storage.end(), record.begin(), record.end());
    }
    return storage;
}

std::string names_of(const std::vector<StoredKey> &keys) {
    std::string text;
    for (const auto &k : keys) text += (text.empty() ? "" : ", ") + k.product;
    return text;
}

void make_folder(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Failure("cannot create '" + dir.string() + "': " + ec.message());
}

int run_device_root(const ParsedArgs &args) {
    if (args.positionals().size() != 1) throw UsageError("give one device root folder (DIR)");
    const fs::path root = args.positionals()[0];
    const uint8_t key_version = parse_key_version(args.get("key-version").value_or("A"));
    const uint64_t load_status = args.get_uint_or("image-load-status", 0, 0, 0x7FFFFFFF);
    if (args.get("product") && (args.all("production").size() + args.all("special").size() +
                                args.all("backup").size()) > 1)
        throw UsageError("--product names the record of a single key; with several keys each record is named "
                         "after its PEM file");

    const auto product = args.get("product");
    const StoredKey rollover = load_key(args.require("rollover"), kRollover);
    std::vector<StoredKey> primary, backup;
    for (const auto &p : args.all("production")) primary.push_back(load_key(p, kProduction, product));
    for (const auto &p : args.all("special")) primary.push_back(load_key(p, kSpecial, product));
    if (primary.empty()) throw UsageError("give at least one --production or --special key");
    for (const auto &p : args.all("backup")) backup.push_back(load_key(p, kProduction, product));
    std::optional<StoredKey> secondary;
    if (auto p = args.get("secondary-rollover")) secondary.emplace(load_key(*p, kRollover));

    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec) && !args.has("force"))
        throw Failure("'" + root.string() + "' is not empty: give a new folder, or --force to write over its files");

    const Bytes primary_storage = storage_of(primary, &rollover.key, key_version);
    const Bytes backup_storage = backup.empty() ? primary_storage : storage_of(backup, &rollover.key, key_version);
    make_folder(root / "platform" / "keystore");
    make_folder(root / "bootflash");
    make_folder(root / "tmp");
    const auto keystore = [&](int type) { return (root / "platform" / "keystore" / std::to_string(type)).string(); };
    write_file(keystore(0), primary_storage);
    write_file(keystore(1), storage_of(std::span(&rollover, 1), nullptr, key_version));
    write_file(keystore(2), backup_storage);
    if (secondary) {
        write_file(keystore(4), storage_of(std::span(&*secondary, 1), nullptr, key_version));
    } else if (::unlink(keystore(4).c_str()) != 0 && errno != ENOENT) {
        fail_errno("remove", keystore(4), errno);
    }
    write_text_file((root / "platform" / "image-load-status").string(), std::to_string(load_status) + "\n");
    write_text_file((root / "platform" / "sec-rollover-supported").string(), secondary ? "1\n" : "0\n");

    std::cout << "wrote the device root " << root.string() << ":\n"
              << "  platform/keystore/0             primary: " << names_of(primary) << "\n"
              << "  platform/keystore/1             revocation: the rollover key " << rollover.product << "\n"
              << "  platform/keystore/2             backup: " << names_of(backup.empty() ? primary : backup) << "\n";
    if (secondary) std::cout << "  platform/keystore/4             secondary rollover: " << secondary->product << "\n";
    std::cout << "  platform/image-load-status      " << load_status
              << (load_status == 1 ? " (special-key images may be loaded)" : " (special-key images are refused)")
              << "\n"
              << "  platform/sec-rollover-supported " << (secondary ? 1 : 0) << "\n"
              << "  bootflash/, tmp/\n";
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command device_root_command() {
    return make_command(
        "build a device root from given keys",
        {"device-root",
         "DIR --rollover PEM (--production PEM | --special PEM)... [options]",
         "Builds a device root for the host platform: the primary key storage (the version-1\n"
         "records of the production and special keys, each signed by the rollover key), the\n"
         "revocation storage (the rollover key's own record), the backup storage, the image-load\n"
         "status, the secondary-rollover flag and an empty bootflash/. Records are named after\n"
         "their PEM files. Each key is a PEM file or a pkcs11: URI: the rollover key signs the\n"
         "records in its token; of the others only the public key is read (no PIN).",
         {
             {"rollover", "PEM", "the rollover key (2048-bit): its record is the revocation storage, and it "
                                 "signs every other record"},
             {"production", "PEM", "a production key for the primary storage", true},
             {"special", "PEM", "a special key for the primary storage", true},
             {"backup", "PEM", "a production key for the backup storage (default: the same records as the "
                               "primary storage)", true},
             {"secondary-rollover", "PEM", "a secondary rollover key (storage 4); also sets the "
                                           "secondary-rollover flag"},
             {"image-load-status", "N", "the image-load status: 1 lets special-key images load (default 0)"},
             {"key-version", "C", "key version letter of every record (default A)"},
             {"product", "NAME", "product name of the record when there is one key besides the rollover key "
                                 "(default: the PEM file name)"},
             {"force", "", "write over the files of an existing device root"},
         },
         "DIR",
         "the device root folder to make (new or empty)"},
        run_device_root,
        {
            "cs-sign device-root dev-device --rollover keys/dev/dev-rollover.pem --production keys/dev/dev-production-1.pem --special keys/dev/dev-special.pem --image-load-status 1",
        });
}

} // namespace cssign
