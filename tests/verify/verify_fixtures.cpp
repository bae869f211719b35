// SPDX-License-Identifier: Apache-2.0
#include "verify_fixtures.hpp"

#include <codesign/host.h>

#include "common/alloc.hpp"
#include "support/process.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace vt {

namespace {

// Signs test objects by running the cs-sign tool, verifies them through the library, and builds
// the expected output text. Tool output flows from cs_sign into the JSON readers, and
// signed_from_json then pairs the object's bytes with the envelope position the tool reported.
// Files go under the one folder of work_dir, and unique_number keeps their names apart. Keys,
// records and the standard images are made on first use and then shared by later tests, so those
// come back as const references or paths. Device puts the storages into a device root, and
// VerifyTest resets the library's global state around each test.
std::string join(const std::vector<std::string> &args) {
    std::string text;
    for (const auto &a : args) text += (text.empty() ? "" : " ") + a;
    return text;
}

Bytes read_bytes(const std::string &path) { return cstest::read_file(path); }

// Records, storages and objects draw on this one counter, so no number comes up twice in a run.
// The first call gives 1.
int unique_number() {
    static int n = 0;
    return ++n;
}

Signed signed_from_json(const std::string &json, const std::string &path) {
    Signed s;
    s.path = path;
    s.bytes = read_bytes(path);
    // A null envelope field becomes -1, which stays distinct from an envelope at offset 0.
    s.env_offset = static_cast<int32_t>(json_number(json, "envelope_offset").value_or(-1));
    s.env_size = static_cast<int32_t>(json_number(json, "envelope_size").value_or(-1));
    const std::string hex = json_text(json, "digest");
    // Takes the digits in pairs, so "a1ff" gives the bytes 0xa1 and 0xff. The test on i + 1 drops
    // an odd last digit, and an empty text leaves the digest empty.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) s.digest.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return s;
}

} // namespace

bool have_cs_sign() { return access(cstest::cs_sign_path().c_str(), X_OK) == 0; }

std::string cs_sign(const std::vector<std::string> &args) {
    const cstest::RunResult r = cstest::run_cs_sign(args);
    // EXPECT records the failure but does not stop, so the caller still gets whatever the tool
    // printed and goes on with it.
    EXPECT_EQ(r.status, 0) << "cs-sign " << join(args) << "\n" << r.err;
    return r.out;
}

// Searches the text rather than parsing it: the key must be followed by a colon and exactly one
// blank. A missing field fails the test, while null gives nullopt without a failure.
std::optional<long long> json_number(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": ";
    const auto pos = json.find(needle);
    if (pos == std::string::npos) {
        ADD_FAILURE() << "no field " << key << " in " << json;
        return std::nullopt;
    }
    if (json.compare(pos + needle.size(), 4, "null") == 0) return std::nullopt;
    // stoll stops at the first character that is no digit, so the rest of the object may follow:
    // "3000, ..." gives 3000.
    return std::stoll(json.substr(pos + needle.size()));
}

// The opening quote is part of the search text, so a number or null under this key counts as
// missing. The value ends at the next quote and escapes are not undone.
std::string json_text(const std::string &json, const std::string &key) {
    const std::string needle = "\"" + key + "\": \"";
    const auto pos = json.find(needle);
    if (pos == std::string::npos) {
        ADD_FAILURE() << "no text field " << key << " in " << json;
        return {};
    }
    const auto start = pos + needle.size();
    return json.substr(start, json.find('"', start) - start);
}

const cstest::TempDir &work_dir() {
    static const cstest::TempDir dir;
    return dir;
}

std::string dev_key(const std::string &name) { return CODESIGN_SOURCE_DIR "/keys/dev/" + name + ".pem"; }

std::string generated_key(const std::string &name) {
    static std::map<std::string, std::string> keys;
    auto it = keys.find(name);
    if (it != keys.end()) return it->second;
    const std::string path = work_dir().file("keys/" + name + ".pem");
    cs_sign({"keygen", "--bits", "2048", "--out", path});
    // Only the path is cached; the PEM itself stays in the work folder for the rest of the run.
    return keys.emplace(name, path).first->second;
}

// Turns the parameters into a cs-sign command line and uses that line as the cache key. References
// into a std::map stay valid as it grows, so callers may keep the returned record.
const Record &key_record(const RecordParams &params) {
    static std::map<std::string, Record> records;
    std::vector<std::string> args{"key-record", "--format", params.format, "--type", params.type,
                                  "--version", std::string(1, params.version), "--product", params.product};
    if (params.ldwm_public.empty()) {
        args.insert(args.end(), {"--key", params.key});
    } else {
        args.insert(args.end(), {"--ldwm-public", params.ldwm_public});
    }
    // bad_signature is tested first and so wins over unsigned_record when both are set.
    if (params.bad_signature) {
        std::string hex = "hex:";
        for (int i = 0; i < 256; ++i) hex += "5a";
        args.insert(args.end(), {"--raw-signature", hex});
    } else if (!params.unsigned_record) {
        args.insert(args.end(), {"--sign-with", dev_key("dev-rollover")});
    }
    if (params.format != "v1") args.insert(args.end(), {"--key-id", "0x1234"});
    if (params.revoked) args.push_back("--revoked");
    if (params.algorithm != 0) args.insert(args.end(), {"--algorithm", std::to_string(params.algorithm)});
    // The key is taken before --out is added. With the fresh path in it, no two calls would match
    // and each would make a new record.
    const std::string id = join(args);
    auto it = records.find(id);
    if (it != records.end()) return it->second;
    const std::string path = work_dir().file("records/r" + std::to_string(unique_number()) + ".rec");
    args.insert(args.end(), {"--out", path});
    cs_sign(args);
    return records.emplace(id, Record{path, read_bytes(path)}).first->second;
}

const Record &production_1() {
    return key_record({dev_key("dev-production-1"), "production", 'A', "CODESIGN DEV PRODUCTION 1"});
}
const Record &special_record() {
    return key_record({dev_key("dev-special"), "special", 'A', "CODESIGN DEV SPECIAL KEY 1"});
}
const Record &production_2() { return key_record({dev_key("dev-production-2"), "production", 'A', "CS DEV PROD 2"}); }
const Record &rollover_record() {
    RecordParams params{dev_key("dev-rollover"), "rollover", 'A', "CODESIGN DEV ROLLOVER"};
    // Leaves out --sign-with, so this record is not signed with its own key.
    params.unsigned_record = true;
    return key_record(params);
}

// The records go in the order given, and are passed by path, so their files must still be there.
// Only the bytes are returned, hence the storage file is removed after reading.
Bytes storage(const std::vector<const Record *> &records) {
    const std::string path = work_dir().file("storages/s" + std::to_string(unique_number()));
    std::vector<std::string> args{"key-storage", "--out", path};
    for (const Record *r : records) args.push_back(r->path);
    cs_sign(args);
    Bytes bytes = read_bytes(path);
    std::remove(path.c_str());
    return bytes;
}

const Bytes &standard_storage() {
    static const Bytes bytes = storage({&production_1(), &special_record(), &production_2()});
    return bytes;
}

std::string write_temp(const Bytes &bytes, const std::string &suffix) {
    const std::string path = work_dir().file("objects/o" + std::to_string(unique_number()) + suffix);
    cstest::write_file(path, bytes);
    return path;
}

namespace {

// One cs-sign signing command over payload, written beside it with the given suffix.
Signed sign_with(const char *command, const char *input_option, const char *suffix, const Bytes &payload,
                 const std::vector<std::string> &args) {
    const std::string in = write_temp(payload);
    // The input name is already unique, so adding the suffix keeps the output unique too: o5.bin
    // gives o5.bin.signed.
    const std::string out = in + suffix;
    // The --json option is what makes the output readable for signed_from_json.
    std::vector<std::string> all{command, input_option, in, "--out", out, "--json"};
    all.insert(all.end(), args.begin(), args.end());
    return signed_from_json(cs_sign(all), out);
}

} // namespace

Signed sign_file(const Bytes &payload, const std::vector<std::string> &args) {
    return sign_with("sign-file", "--in", ".signed", payload, args);
}

Signed sign_package(const Bytes &payload, const std::vector<std::string> &args) {
    return sign_with("sign-package", "--payload", ".pkg", payload, args);
}

const Signed &production_image() {
    static const Signed s = sign_file(random_bytes(70000, 11), {"--key", dev_key("dev-production-1")});
    return s;
}

const Signed &special_image() {
    static const Signed s =
        sign_file(random_bytes(3000, 12), {"--key", dev_key("dev-special"), "--key-type", "special"});
    return s;
}

const Signed &foreign_image() {
    static const Signed s = sign_file(random_bytes(3000, 13), {"--key", generated_key("other")});
    return s;
}

Device::Device() {
    set_storage(CS_KEY_STORAGE_PRIMARY, standard_storage());
    set_storage(CS_KEY_STORAGE_REVOCATION, rollover_record().bytes);
    set_storage(CS_KEY_STORAGE_BACKUP, standard_storage());
}

void Device::set_storage(uint32_t type, const Bytes &bytes) const {
    write("platform/keystore/" + std::to_string(type), bytes);
}

void Device::remove_storage(uint32_t type) const {
    // The result is ignored, so removing a storage that is not there does no harm.
    std::remove((path() + "/platform/keystore/" + std::to_string(type)).c_str());
}

void Device::set_load_status(int status) const { write("platform/image-load-status", std::to_string(status)); }

const char *entry_name(Entry entry) {
    switch (entry) {
    case Entry::File: return "file";
    case Entry::Buffer: return "buffer";
    case Entry::Buflist: return "buflist";
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new entry is left out above.
    return "?";
}

// Only the file entry point takes kvo_md5; for the other two it has no effect. The capture starts
// before the call, so it holds all that the call prints to standard output.
Outcome verify(Entry entry, const Signed &s, uint32_t verbose, uint32_t operation_type, uint32_t kvo_md5) {
    cstest::StdoutCapture capture;
    cs_status status = 0;
    const auto size = static_cast<int32_t>(s.bytes.size());
    switch (entry) {
    case Entry::File:
        status = cs_verify_digital_signature_file(s.path.c_str(), s.env_offset, s.env_size, verbose, kvo_md5,
                                                  operation_type);
        break;
    case Entry::Buffer:
        status = cs_verify_digital_signature_buffer(s.bytes.data(), size, s.env_offset, s.env_size, verbose,
                                                    operation_type);
        break;
    case Entry::Buflist: {
        std::vector<code_sign_buflist> list;
        int32_t at = 0;
        // Each piece points into s.bytes without copying and is cut to what is left, so the
        // lengths never add up to more than size.
        auto piece = [&](int32_t length) {
            length = std::min(length, size - at);
            list.push_back({s.bytes.data() + at, length});
            at += length;
        };
        piece(7);
        piece(0);
        // Ends five bytes into the envelope, so the envelope itself straddles two pieces. For size
        // 4500 and an envelope at 3000 the pieces are 7, 0, 2998, 1000 and 495. With an offset of
        // -1 the sum is negative and max makes it an empty piece.
        piece(std::max<int32_t>(0, s.env_offset + 5 - at));
        while (at < size) piece(1000);
        // No piece count is passed, only the total, so the loop above must run until the pieces
        // add up to size.
        status = cs_verify_digital_signature_buflist(list.data(), size, s.env_offset, s.env_size, verbose,
                                                     operation_type);
        break;
    }
    }
    return {status, capture.take()};
}

// Takes the bytes apart from s, so a test can alter a copy and keep the envelope position. Output
// is not captured here.
cs_status verify_bytes(const Bytes &bytes, const Signed &s, uint32_t operation_type) {
    return cs_verify_digital_signature_buffer(bytes.data(), static_cast<int32_t>(bytes.size()), s.env_offset,
                                              s.env_size, 0, operation_type);
}

std::string hex_of(const Bytes &bytes) {
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        text += two;
    }
    return text;
}

std::string hash_line(const std::string &label, const Bytes &digest) {
    std::string text = label;
    char hex[3];
    for (size_t i = 0; i < digest.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
        // The break follows a full row even when no byte comes after it. A 64-byte digest thus
        // gets four breaks and ends with a line of blanks, while 20 bytes get one break.
        if (i % 16 == 15) text += "\n                      ";
    }
    return text + "\n";
}

std::string kvo_line(const Bytes &file) {
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(file.data(), file.size(), md5, &length, EVP_md5(), nullptr);
    return "KVO Hash        MD5 : " + hex_of(Bytes(md5, md5 + length)) + "\n";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string &text, const std::string &tail) {
    // The size test must come first: with a longer tail the subtraction would wrap around.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Counts matches that do not overlap: "aa" is found once in "aaa". The part must not be empty,
// since the search moves on by its length.
size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

void VerifyTest::SetUp() {
    // GTEST_SKIP returns from SetUp, so the resets below are not run; the test body is skipped but
    // TearDown still runs.
    if (!have_cs_sign()) GTEST_SKIP() << "cs-sign is not built";
    cs_enable_debug_flag(0x3F, 0);
    cs_host_reset_controls();
}

// Repeats the resets of SetUp so that settings made by one test do not reach code that runs after
// it.
void VerifyTest::TearDown() {
    cs_enable_debug_flag(0x3F, 0);
    cs_host_reset_controls();
    cs::test::fail_allocation(0);
}

} // namespace vt
