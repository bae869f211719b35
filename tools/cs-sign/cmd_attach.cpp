// SPDX-License-Identifier: Apache-2.0
// attach: the second step of signing in two steps. A signing command run with --prepare wrote
// the object with zero signature fields and the bytes to sign; the signatures made elsewhere
// (an offline machine, a signing service) are checked here and written into those fields.
#include "commands.hpp"
#include "envelope.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "key_record.hpp"
#include "report.hpp"
#include "rsa_key.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cssign {

namespace {

constexpr size_t kChunk = 1u << 20;
constexpr size_t kMaxEnvelope = 0xFFFF;

// A prepared envelope: where it lies and where its (zero) signature fields are.
struct PreparedEnvelope {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t first = 0; // file offset of the tag 11 TLV
    size_t first_length = 0;
    std::optional<uint64_t> second; // of the tag 13 TLV
    uint16_t skip = 0;              // effective signature length + 3
    bool record = false;            // a version-1 key record, its key signature (tag 8) zero
};

// Version-1 key records: 0xAE, the TLV length, the start magic, then the TLVs up to the pad bytes
// and the end magic; the key signature is tag 8.
constexpr size_t kRecordHeader = 7;
constexpr uint8_t kRecordSignedHash = 8;
constexpr uint64_t kMaxRecord = 0xFFFF + 11;

bool all_zero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The envelope at `at` when it is one whose signature fields are all zero.
std::optional<PreparedEnvelope> prepared_at(const InputFile &file, uint64_t at) {
    if (file.size() - at < kEnvPrefixSize) return std::nullopt;
    Bytes prefix(kEnvPrefixSize);
    file.read_at(at, prefix);
    static constexpr uint8_t kHead[] = {1, 0, 2};
    static constexpr uint8_t kLength[] = {2, 0, 4};
    if (!std::equal(std::begin(kHead), std::end(kHead), prefix.begin()) || prefix[3] >= 128 ||
        !std::equal(std::begin(kLength), std::end(kLength), prefix.begin() + 5))
        return std::nullopt;
    const uint64_t h = get_be32(std::span(prefix).subspan(8, 4));
    if (h > kMaxEnvelope || h > file.size() - at - kEnvPrefixSize) return std::nullopt;
    Bytes region(h);
    file.read_at(at + kEnvPrefixSize, region);
    PreparedEnvelope env;
    env.offset = at;
    env.size = kEnvPrefixSize + h;
    std::optional<size_t> first, second;
    uint16_t effective = 0;
    for (size_t p = 0; p + 3 <= region.size() && region[p] != kEnvPadByte;) {
        const uint8_t tag = region[p];
        const size_t len = get_be16(std::span(region).subspan(p + 1, 2));
        if (len > region.size() - p - 3) return std::nullopt;
        const auto value = std::span(region).subspan(p + 3, len);
        if (tag == kEnvTagSignature) {
            if (!all_zero(value)) return std::nullopt;
            first = p;
            env.first_length = len;
            effective = static_cast<uint16_t>(len);
        } else if (tag == kEnvTagSecondSignature) {
            if (len != kSecondSignatureLength || !all_zero(value)) return std::nullopt;
            second = p;
            effective = kSecondSignatureLength;
        }
        p += 3 + len;
    }
    if (!first) return std::nullopt;
    env.first = at + kEnvPrefixSize + *first;
    if (second) env.second = at + kEnvPrefixSize + *second;
    env.skip = static_cast<uint16_t>(effective + 3);
    return env;
}

// The prepared key record the file holds, and the digest its key signature signs.
std::optional<std::pair<PreparedEnvelope, Bytes>> prepared_record(const InputFile &file) {
    if (file.size() < kRecordHeader + 4 || file.size() > kMaxRecord) return std::nullopt;
    Bytes bytes(file.size());
    file.read_at(0, bytes);
    if (bytes[0] != kKeyRecordV1Tag) return std::nullopt;
    const size_t end = std::min<size_t>(kRecordHeader + get_be16(std::span(bytes).subspan(1, 2)), bytes.size() - 4);
    for (size_t p = kRecordHeader; p + 3 <= end && bytes[p] != kKeyRecordV1Pad;) {
        const size_t len = get_be16(std::span(bytes).subspan(p + 1, 2));
        if (len > end - p - 3) return std::nullopt;
        if (bytes[p] == kRecordSignedHash) {
            if (!all_zero(std::span(bytes).subspan(p + 3, len))) return std::nullopt;
            PreparedEnvelope env;
            env.size = bytes.size();
            env.first = p;
            env.first_length = len;
            env.record = true;
            return std::make_pair(env, key_record_signed_digest(bytes, p, len));
        }
        p += 3 + len;
    }
    return std::nullopt;
}

// The one envelope of the file whose signature fields are zero.
PreparedEnvelope find_prepared(const InputFile &file) {
    static constexpr uint8_t kHead[] = {1, 0, 2};
    std::vector<PreparedEnvelope> found;
    Bytes buf(kChunk + 2);
    for (uint64_t at = 0; at < file.size(); at += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), file.size() - at));
        file.read_at(at, std::span(buf).first(n));
        auto end = buf.begin() + static_cast<std::ptrdiff_t>(n);
        for (auto it = buf.begin(); (it = std::search(it, end, std::begin(kHead), std::end(kHead))) != end; ++it) {
            const auto pos = static_cast<size_t>(it - buf.begin());
            if (pos >= kChunk) break; // the next chunk's
            if (auto env = prepared_at(file, at + pos)) found.push_back(*env);
            if (found.size() > 1) break;
        }
        if (found.size() > 1) break;
    }
    if (found.empty())
        throw Failure("'" + file.path() +
                      "' holds no envelope with zero signature fields: it was not made with --prepare, or its "
                      "signatures are in already");
    if (found.size() > 1)
        throw Failure("'" + file.path() + "' holds more than one envelope with zero signature fields");
    return found[0];
}

// The digests the verifiers compute over the file: as a file (every byte) and as a package (the
// first 56 bytes as zeros), the signature fields skipped in both.
std::array<Bytes, 2> file_digests(const InputFile &file, const PreparedEnvelope &env) {
    std::array<std::pair<uint64_t, uint64_t>, 2> skips{{{env.first, env.first + env.skip}, {0, 0}}};
    if (env.second) skips[1] = {*env.second, *env.second + env.skip};
    std::sort(skips.begin(), skips.end());
    Sha512 plain, package;
    static constexpr std::array<uint8_t, 56> zeros{};
    auto feed = [&](uint64_t position, std::span<const uint8_t> data) {
        if (position < zeros.size()) {
            const size_t n = std::min<size_t>(zeros.size() - position, data.size());
            plain.update(data.first(n));
            package.update(std::span(zeros).first(n));
            data = data.subspan(n);
            position += n;
        }
        plain.update(data);
        package.update(data);
    };
    Bytes buf(kChunk);
    for (uint64_t at = 0; at < file.size();) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, file.size() - at));
        file.read_at(at, std::span(buf).first(n));
        uint64_t from = at;
        const uint64_t end = at + n;
        for (const auto &[skip_from, skip_to] : skips) {
            if (skip_to <= from || skip_from >= end) continue;
            if (skip_from > from) feed(from, std::span(buf).subspan(from - at, skip_from - from));
            from = std::max(from, skip_to);
        }
        if (from < end) feed(from, std::span(buf).subspan(from - at, end - from));
        at = end;
    }
    return {plain.finish(), package.finish()};
}

// The digest a signature's payload carries and the payload's form.
std::pair<Bytes, SignaturePayload> payload_digest(const Bytes &payload, const std::string &what) {
    const Bytes probe(64, 0);
    const Bytes prefix = signature_payload(probe, SignaturePayload::DigestInfo);
    if (payload.size() == prefix.size() && std::equal(prefix.begin(), prefix.end() - 64, payload.begin()))
        return {Bytes(payload.end() - 64, payload.end()), SignaturePayload::DigestInfo};
    if (payload.size() == 64) return {payload, SignaturePayload::Bare};
    throw Failure(what + " carries no SHA-512 digest");
}

struct CheckedSignature {
    Bytes field; // the signature field's value
    Bytes digest;
};

CheckedSignature check_signature(const std::string &path, const RsaKey &key, size_t field_length,
                                 const std::optional<Bytes> &prepared) {
    const Bytes sig = read_file(path);
    const std::string what = "the signature in '" + path + "'";
    if (sig.size() != key.size_bytes())
        throw Failure(what + " is " + std::to_string(sig.size()) + " bytes; the " + std::to_string(key.bits()) +
                      "-bit key '" + key.origin() + "' makes " + std::to_string(key.size_bytes()) + "-byte signatures");
    if (sig.size() > field_length)
        throw Failure(what + " does not fit the " + std::to_string(field_length) + "-byte signature field");
    const auto payload = key.recover(sig);
    if (!payload)
        throw Failure(what + " does not verify with the public key '" + key.origin() +
                      "': it was made with another key, or is no signature");
    if (prepared && *payload != *prepared)
        throw Failure(what + " signs other bytes than those prepared: it was made for another file");
    CheckedSignature out;
    out.digest = payload_digest(*payload, what).first;
    out.field = Bytes(field_length - sig.size(), 0);
    out.field.insert(out.field.end(), sig.begin(), sig.end());
    return out;
}

// The codesign tool beside this program, else the one on the PATH.
std::string codesign_tool() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        for (const auto &candidate : {self.parent_path() / "codesign", self.parent_path() / ".." / "codesign" / "codesign"})
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "codesign";
}

// Verifies the finished file with the library (through the codesign tool) against a device
// root; returns the tool's exit status, the library's status.
int verify_on_device(const std::string &root, const std::string &path, const PreparedEnvelope &env, bool elf) {
    std::vector<std::string> args{codesign_tool(), "--device", root, "verify-file", path};
    if (!elf) {
        for (const auto &a : {std::string("--offset"), std::to_string(env.offset), std::string("--size"),
                              std::to_string(env.size)})
            args.push_back(a);
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid < 0) throw Failure("cannot start the codesign tool");
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127)
        throw Failure("--device: cannot run the codesign tool (" + args[0] + ")");
    return WEXITSTATUS(status);
}

int run_attach(const ParsedArgs &args) {
    const std::string in_path = args.require("in");
    const std::string out_path = args.get("out").value_or(in_path);
    const RsaKey key = RsaKey::load(args.require("public-key"));
    const RsaKey second_key = RsaKey::load(args.get("second-public-key").value_or(args.require("public-key")));
    std::optional<Bytes> prepared;
    if (auto tbs = args.get("tbs")) prepared = read_file(*tbs);

    InputFile in = InputFile::open(in_path);
    PreparedEnvelope env;
    std::array<Bytes, 2> digests;
    if (auto record = prepared_record(in)) {
        env = record->first;
        digests = {record->second, record->second};
    } else {
        env = find_prepared(in);
        digests = file_digests(in, env);
    }
    if (env.second.has_value() != args.has("second-signature"))
        throw UsageError(env.second ? "the envelope has a second signature field (tag 13): give --second-signature"
                                    : "the envelope has no second signature field: --second-signature does not apply");
    if (prepared) {
        const Bytes digest = payload_digest(*prepared, "'" + *args.get("tbs") + "'").first;
        if (digest != digests[0] && digest != digests[1])
            throw Failure("'" + in_path + "' changed since it was prepared: it no longer hashes to the digest in '" +
                          *args.get("tbs") + "'");
    }
    CheckedSignature first = check_signature(args.require("signature"), key, env.first_length, prepared);
    std::optional<CheckedSignature> second;
    if (env.second)
        second = check_signature(args.require("second-signature"), second_key, kSecondSignatureLength, prepared);
    const Bytes &digest = first.digest;
    if (digest != digests[0] && digest != digests[1])
        throw Failure("the signature in '" + args.require("signature") + "' does not sign '" + in_path +
                      "': it was made for another file, or the file changed since it was prepared (--tbs tells "
                      "which)");
    if (second && second->digest != digest)
        throw Failure("the two signatures sign different digests: one of them was made for another file");
    const bool package = digest == digests[1] && digest != digests[0];

    // With --device the library checks the result before it counts as written: the new file
    // before it replaces its target, the fields written in place before they stay.
    const auto root = args.get("device");
    if (root && env.record) throw UsageError("--device verifies signed files; a key record is checked in a key storage");
    if (root && package) throw UsageError("--device verifies files and ELF programs; verify a package with codesign package");
    Bytes magic(std::min<uint64_t>(4, in.size()));
    in.read_at(0, magic);
    const bool elf = magic == Bytes{0x7F, 'E', 'L', 'F'};
    auto refused = [&](const std::string &path) {
        if (!root) return false;
        const int status = verify_on_device(*root, path, env, elf);
        if (status == 0) return false;
        std::cerr << "cs-sign attach: the library does not verify the signed file against '" << *root
                  << "' (status " << status << "): nothing was written\n";
        return true;
    };
    in.check_unchanged();
    if (out_path == in_path || in.same_file(out_path)) {
        // Both fields are written, or neither is (a failure puts back the zeros); a file the
        // library refuses gets its zeros back the same way.
        const InputFile target = InputFile::open(in_path, true);
        std::vector<Patch> fields{{env.first + 3, first.field}};
        if (second) fields.push_back({*env.second + 3, second->field});
        rewrite_in_place(target, fields);
        if (refused(in_path)) {
            const Bytes zeros(std::max(first.field.size(), second ? second->field.size() : 0), 0);
            for (Patch &field : fields) field.bytes = std::span(zeros).first(field.bytes.size());
            rewrite_in_place(target, fields);
            return 1;
        }
    } else {
        OutputFile out(out_path, output_mode(out_path, in.mode()));
        out.append_range(in, 0, in.size());
        out.write_at(env.first + 3, first.field);
        if (second) out.write_at(*env.second + 3, second->field);
        in.check_unchanged();
        if (refused(out.temp_path())) return 1;
        out.commit();
    }
    if (env.record)
        std::cout << "attached the key signature to the key record " << out_path << "\n";
    else
        std::cout << "attached " << (second ? "2 signatures" : "1 signature") << " to " << out_path
                  << " (envelope at " << env.offset << ", " << env.size << " bytes)\n";
    std::cout << computed_hash_line(digest);
    return 0;
}

} // namespace

// The command as data: summary, usage, help text, options and examples. Every command
// of the tool is one such table, so the tables are alike in form by design.
Command attach_command() {
    return make_command(
        "write signatures made elsewhere into a file signed with --prepare",
        {"attach",
         "--in FILE --signature SIG [--second-signature SIG2] --public-key PEM [options]",
         "Finds the envelope whose signature fields are zero in a file written by a signing command\n"
         "with --prepare (or the zero key signature of a version-1 key record), checks that the file\n"
         "still hashes to the digest the signatures sign and that each signature verifies with its\n"
         "public key, and writes them into the fields. When a check fails nothing is written and the\n"
         "message says which. A signature is the raw RSA signature (as many bytes as the key's\n"
         "modulus) of the bytes --prepare wrote.",
         {
             {"in", "FILE", "the prepared file"},
             {"signature", "SIG", "the signature for the signature field (tag 11)"},
             {"second-signature", "SIG2", "the signature for the second signature field (tag 13)"},
             {"public-key", "PEM", "the public key that checks the signature(s): a PEM file or a pkcs11: URI"},
             {"second-public-key", "PEM", "the public key of the second signature (default: --public-key)"},
             {"tbs", "TBS", "the bytes --prepare wrote: a file changed since is told from a signature for "
                            "another file"},
             {"out", "FILE", "write the signed file here (default: --in, written in place)"},
             {"device", "ROOT", "also verify the signed file with the library against this device root (through "
                                "the codesign tool): unless it verifies, nothing is written and the exit status is 1"},
         }},
        run_attach,
        {});
}

} // namespace cssign
