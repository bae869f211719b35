// SPDX-License-Identifier: Apache-2.0
// Fixtures of the verification tests: keys, key records and key storages made with cs-sign,
// signed files and packages, a device root holding the storages, and the three entry points
// run on one signed object with their output captured.
#pragma once

#include "support/test_support.hpp"
#include "support/random_bytes.hpp"

#include <codesign/codesign.h>
#include <codesign/host.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt {

using Bytes = std::vector<uint8_t>;

// True when the cs-sign tool was built; end-to-end tests skip without it.
bool have_cs_sign();
// Runs cs-sign and returns its standard output; a non-zero exit fails the current test.
std::string cs_sign(const std::vector<std::string> &args);
// A number field of the one-line JSON object cs-sign prints (nullopt for null).
std::optional<long long> json_number(const std::string &json, const std::string &key);
std::string json_text(const std::string &json, const std::string &key);

// A folder that lives as long as the test program, for generated keys and records.
const cstest::TempDir &work_dir();
// A committed development key: "dev-production-1", "dev-production-2", "dev-special",
// "dev-rollover".
std::string dev_key(const std::string &name);
// A 2048-bit key generated once per run under the given name; no storage trusts it unless a
// test puts its record there.
std::string generated_key(const std::string &name);

// A key record (version 1 unless format says v2), made once per distinct set of parameters.
// Records are signed by the development rollover key unless unsigned_record is set;
// bad_signature puts 256 bytes of 0x5A in the Signed Hash TLV instead.
struct RecordParams {
    std::string key;  // path of the PEM
    std::string type; // production, special, rollover or a number
    char version = 'A';
    std::string product = "CODESIGN TEST";
    bool unsigned_record = false;
    bool bad_signature = false;
    bool revoked = false;
    std::string format = "v1"; // v1 or v2
    int algorithm = 0;         // 0: the default
    std::string ldwm_public{}; // hexadecimal: an LDWM public key in place of key (v2)
};
struct Record {
    std::string path;
    Bytes bytes;
};
const Record &key_record(const RecordParams &params);

// The records of the development keys as cs_primary holds them, and the rollover record.
const Record &production_1();
const Record &special_record();
const Record &production_2();
const Record &rollover_record();
// A storage of records end to end, laid out by cs-sign key-storage.
Bytes storage(const std::vector<const Record *> &records);
// [production 1, special, production 2]: the storage of the built-in image.
const Bytes &standard_storage();

// A signed object and where its envelope lies.
struct Signed {
    Bytes bytes;
    std::string path; // the file under work_dir()
    int32_t env_offset = 0;
    int32_t env_size = 0;
    Bytes digest; // SHA-512 as the verifier computes it
};
// cs-sign sign-file over payload; args add the key and envelope options.
Signed sign_file(const Bytes &payload, const std::vector<std::string> &args);
// cs-sign sign-package with payload as the package contents.
Signed sign_package(const Bytes &payload, const std::vector<std::string> &args);
// Images signed once per test program: a payload signed by the first development production
// key, one signed as a special image, and one signed by a key no storage trusts.
const Signed &production_image();
const Signed &special_image();
const Signed &foreign_image();
// Writes bytes to a fresh file under work_dir() and returns its path.
std::string write_temp(const Bytes &bytes, const std::string &suffix = ".bin");
using cstest::random_bytes;
// Lower-case hexadecimal, two digits a byte.
std::string hex_of(const Bytes &bytes);

// A device root with the standard storage as primary and backup, the rollover record in
// storage 1 and special images not loadable.
class Device : public cstest::DeviceRoot {
public:
    Device();
    void set_storage(uint32_t type, const Bytes &bytes) const;
    void remove_storage(uint32_t type) const;
    void set_load_status(int status) const;
};

enum class Entry { File, Buffer, Buflist };
const char *entry_name(Entry entry);
inline constexpr Entry kAllEntries[] = {Entry::File, Entry::Buffer, Entry::Buflist};

struct Outcome {
    cs_status status;
    std::string out;
};
// Verifies s through one entry point with standard output captured. The buffer list splits the
// object into pieces of 7, 0, then up to 5 bytes into the envelope, then 1000-byte pieces.
Outcome verify(Entry entry, const Signed &s, uint32_t verbose = 0, uint32_t operation_type = 0,
               uint32_t kvo_md5 = 0);
// The buffer entry point on bytes with the envelope of s.
cs_status verify_bytes(const Bytes &bytes, const Signed &s, uint32_t operation_type = 0);

// The text of a hash line as the verifier prints it: label, "%02x" per byte with a newline and
// 22 blanks after every 16th byte, then a newline.
std::string hash_line(const std::string &label, const Bytes &digest);
std::string kvo_line(const Bytes &file);
bool contains(const std::string &text, const std::string &part);
bool ends_with(const std::string &text, const std::string &tail);
size_t count_of(const std::string &text, const std::string &part);

// Every test starts and ends with the debug classes off and the host controls cleared.
class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace vt
