// SPDX-License-Identifier: Apache-2.0
#include "hardening/fixtures.hpp"

#include "support/elf_fixtures.hpp"
#include "support/process.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace hard {
namespace {

// CODESIGN_SOURCE_DIR must be a string literal macro, since it is joined to the next literal at
// compile time. The name is the file name without its extension: "dev-rollover" gives
// .../keys/dev/dev-rollover.pem.
std::string dev_key(const std::string &name) { return CODESIGN_SOURCE_DIR "/keys/dev/" + name + ".pem"; }

// A number member of the one-line JSON object the signing commands print.
int32_t json_int(const std::string &json, const std::string &key) {
    // The match is textual and takes the first hit, so the output must have exactly one space
    // after the colon.
    const std::string pattern = "\"" + key + "\": ";
    const std::size_t at = json.find(pattern);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json);
    // stol stops at the first character that is no digit, so the rest of the object may follow the
    // number. It throws when no number stands there.
    return static_cast<int32_t>(std::stol(json.substr(at + pattern.size())));
}

Bytes json_hex(const std::string &json, const std::string &key) {
    const std::string pattern = "\"" + key + "\": \"";
    const std::size_t at = json.find(pattern);
    if (at == std::string::npos) throw std::runtime_error("no " + key + " in " + json);
    Bytes out;
    // Takes two digits a step up to the closing quote: "0aff" gives the bytes 0x0a and 0xff. The
    // digits must come in pairs, because the quote is looked for only at the start of a pair.
    for (std::size_t i = at + pattern.size(); i + 1 < json.size() && json[i] != '"'; i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(json.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A version-1 record signed by the rollover key (or the rollover key's own record).
Bytes record(const std::string &key, const std::string &type, const std::string &product) {
    const cstest::TempDir dir;
    std::vector<std::string> args{"key-record", "--format", "v1",    "--key", dev_key(key), "--type", type,
                                  "--product",  product,    "--out", dir.file("rec")};
    if (type != "rollover") args.insert(args.end(), {"--sign-with", dev_key("dev-rollover")});
    cs_sign(args);
    return cstest::read_file(dir.file("rec"));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Repeatable filler from a linear congruential generator that relies on unsigned 32-bit
// wraparound. Bits 16 to 23 are used because the low bits of such a generator repeat after short
// periods. Seed 0, for example, starts at x = 1, steps to 1103527590 and yields 198 as its first
// byte. Each fixture passes its own seed, so their contents differ.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Signs `input` with one of the placing commands and reads back the object and its envelope.
Signed sign(const std::string &command, const Bytes &input, std::vector<std::string> extra) {
    const cstest::TempDir dir;
    cstest::write_file(dir.file("in"), input);
    std::vector<std::string> args{command, "--out", dir.file("out"), "--key", dev_key("dev-production-1"), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The package command takes its input as --payload, the other signing commands as --in.
    if (command == "sign-package") {
        args.insert(args.end(), {"--payload", dir.file("in")});
    } else {
        args.insert(args.end(), {"--in", dir.file("in")});
    }
    const std::string json = cs_sign(args);
    // Positional initialization: the values must stay in the order of the fields of Signed.
    return Signed{cstest::read_file(dir.file("out")),
                  json_int(json, "envelope_offset"),
                  json_int(json, "envelope_size"),
                  json_int(json, "signature_offset"),
                  static_cast<uint16_t>(json_int(json, "skip_length")),
                  json_hex(json, "digest")};
}

// The tests search for "PACKAGE base.pkg" in this text, and the boot-up writer test expects an
// appended record with the same first and last lines, so spacing and line breaks matter.
std::string bootup_record_text() {
    return "\nPACKAGE base.pkg\n------------------\nImage type                    : Production"
           "\n    Verifier Information\n        Verifier Name         : hard_base"
           "\n        Verifier Version      : 17.3.1\n\n";
}

} // namespace

std::string cs_sign(const std::vector<std::string> &args) { return cstest::cs_sign_checked(args); }

// Expects the offset and size to lie within bytes; neither is checked here.
Bytes Signed::envelope() const {
    return Bytes(bytes.begin() + env_offset, bytes.begin() + env_offset + env_size);
}

// Built on the first call and kept for the process, as are the other storages and signed objects,
// so cs-sign runs once for each. If the build throws, the next call tries again. The production
// record must come first: checked_record() in the fault tests parses the record at the start.
const Bytes &primary_storage() {
    static const Bytes storage = concat({record("dev-production-1", "production", kPrimaryProduct),
                                         record("dev-special", "special", "HARDENING SPECIAL")});
    return storage;
}

const Bytes &rollover_storage() {
    static const Bytes storage = record("dev-rollover", "rollover", "HARDENING ROLLOVER");
    return storage;
}

// Holds a different production key from the one that signs the fixtures, so verification that
// falls back to this storage ends in status 19 instead of succeeding.
const Bytes &backup_storage() {
    static const Bytes storage = record("dev-production-2", "production", "HARDENING PRODUCTION 2");
    return storage;
}

const Bytes &v2_storage() {
    static const Bytes storage = [] {
        const cstest::TempDir dir;
        for (const char *key : {"dev-rollover", "dev-production-1"}) {
            // Both rounds name the same output file, and --append keeps the first record, so the
            // rollover record precedes the production one.
            cs_sign({"key-record", "--format", "v2", "--key", dev_key(key), "--type",
                     std::strcmp(key, "dev-rollover") == 0 ? "rollover" : "production", "--key-id", "7",
                     "--product", "HARDENING SORREL", "--append", "--out", dir.file("v2")});
        }
        return cstest::read_file(dir.file("v2"));
    }();
    return storage;
}

const Signed &signed_image() {
    static const Signed image = sign("sign-file", pattern(3000, 1), {});
    return image;
}

const Signed &signed_package() {
    static const Signed package = sign("sign-package", pattern(2000, 2), {"--header-tlv", "1:abc"});
    return package;
}

const Signed &signed_elf() {
    static const Signed elf = sign("sign-elf", cstest::tiny_elf32(), {});
    return elf;
}

const Bytes &ldwm_envelope() {
    static const Bytes envelope = [] {
        const cstest::TempDir dir;
        cs_sign({"ldwm-envelope", "--out", dir.file("ldwm"), "--signer", "Hardening_LDWM_ROMMON",
                 "--ldwm-signature-size", "64"});
        return cstest::read_file(dir.file("ldwm"));
    }();
    return envelope;
}

// Generated bytes with the length of a SHA-512 digest, not the hash of any fixture.
const Bytes &signed_hash() {
    static const Bytes hash = pattern(64, 3);
    return hash;
}

const std::string &hash_signature() {
    static const std::string signature = [] {
        std::string hex;
        char digits[3];
        for (uint8_t b : signed_hash()) {
            // Two digits and the terminator fill the buffer. The zero padding keeps 0x0a as "0a",
            // so 64 bytes give exactly 128 digits.
            std::snprintf(digits, sizeof digits, "%02x", b);
            hex += digits;
        }
        // The line break that ends the printed output is stripped below, so callers can pass the
        // string on as the bare signature.
        std::string out = cs_sign({"sign-hash", "--key", dev_key("dev-production-1"), "--hash", hex});
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }();
    return signature;
}

// Lays out the whole tree under the root with the cached fixtures, so each Device starts from the
// same content while the costly signing is shared.
Device::Device() {
    write("platform/keystore/0", primary_storage());
    write("platform/keystore/1", rollover_storage());
    write("platform/keystore/2", backup_storage());
    // The same record as storage 1, so a fetch of either rollover key finds a valid one.
    write("platform/keystore/4", rollover_storage());
    write("tmp/sw/rp/local/0/rp_base/mount/.pkginfo",
          std::string("Name: ") + kPackageName + "\nBuild : " + kPackageVersion + "\n");
    // The line break is part of the content: the subtype query hands it back, and the tests expect
    // it.
    write("sys/bus/platform/devices/cpld/board_subtype", std::string("MOROK\n"));
    // The three hash files differ in length: 32, 48 and 64 bytes. A read cut by one byte leaves 31
    // of the first, which the hash query reports as too short.
    write("proc/rmonbifo/mlhash", pattern(32, 4));
    write("proc/rmonbifo/bootloaderhash", pattern(48, 5));
    write("proc/rmonbifo/pkghash", pattern(64, 6));
    const Bytes envelope = signed_image().envelope();
    for (int entity : {0, 7}) {
        const std::string folder = "platform/entity/" + std::to_string(entity);
        write(folder + "/envelope", envelope);
        write(folder + "/verifier-entity", std::string("7"));
        write(folder + "/verifier-version", std::string("Boot Loader 17.3.1\n"));
    }
    write("platform/module/2-0/entity/0/envelope", envelope);
    // Entity 4 differs from 0 and 7: it has the LDWM envelope and no verifier-version file.
    write("platform/entity/4/envelope", ldwm_envelope());
    write("platform/entity/4/verifier-entity", std::string("7"));
    write("bootflash/image.bin", signed_image().bytes);
    write("bootflash/images/app.pkg", signed_package().bytes);
    write("bootflash/prog.elf", signed_elf().bytes);
    write_vman_files();
    reset_bootup_record();
}

std::string Device::bootup_record() const {
    return cstest::read_text(bootup_record_path());
}

void Device::write_vman_files() const {
    const Signed &image = signed_image();
    // Cuts at the envelope's offset, so the package file gets the bytes before it and the second
    // file the envelope alone. Call this again before each use that follows a deleting command.
    write("vman/app.pkg", Bytes(image.bytes.begin(), image.bytes.begin() + image.env_offset));
    write("vman/app.env", image.envelope());
}

// True only while both files exist; losing just one already counts as deleted.
bool Device::vman_files_exist() const {
    return std::filesystem::exists(vman_package_path()) && std::filesystem::exists(vman_envelope_path());
}

std::string Device::verify_result() const {
    const std::string file = path() + "/bootflash/cs_verify_rc.txt";
    // Tells a result file that was never created from one that was opened but received no data,
    // which are the outcomes of a failed open and a failed write.
    if (!std::filesystem::exists(file)) return "missing";
    const Bytes bytes = cstest::read_file(file);
    return bytes.empty() ? "empty" : std::string(bytes.begin(), bytes.end());
}

// Replaces the whole file, which drops any records appended since the device was made.
void Device::reset_bootup_record() const { write("tmp/csinfo", bootup_record_text()); }

// The iterator holds a descriptor of its own on the directory while it counts, so the result
// includes it. That cancels out when two counts are compared, which is how the tests look for
// leaks. Needs Linux's /proc.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

} // namespace hard
