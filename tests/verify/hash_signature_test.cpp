// SPDX-License-Identifier: Apache-2.0
// Signed-hash verification: a base64 signature made by cs-sign over a SHA-512 hash, checked
// against the primary and backup storages with the product-name filter, rollover keys, the
// built-in keys and the hardware key source.
#include "verify_fixtures.hpp"
#include "common/status_codes.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace vt {
namespace {

// Random bytes of SHA-512 length serve as the hash, since these tests check a signature over a
// hash and never hash an image. The static keeps one value for the whole run, which the cached
// signatures depend on.
const Bytes &the_hash() {
    static const Bytes hash = random_bytes(64, 51);
    return hash;
}

// The base64 signature of the_hash() by key (made once per key).
const std::string &signature_by(const std::string &key) {
    // References into a std::map survive later insertions, so a caller may hold one signature
    // while another key's signature is being made.
    static std::map<std::string, std::string> signatures;
    auto it = signatures.find(key);
    if (it == signatures.end()) {
        // The tool's output ends in a line break that is no part of the base64 text, so trailing
        // newlines and carriage returns are stripped before the text is cached.
        std::string text = cs_sign({"sign-hash", "--key", key, "--hash", hex_of(the_hash())});
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        it = signatures.emplace(key, text).first;
    }
    return it->second;
}

// A record for the dev-production-1 key whose own key signature is bad. It lets a test reach the
// check of the record itself, apart from the check of the hash signature.
const Record &p1_bad_key_signature() {
    RecordParams params{dev_key("dev-production-1"), "production", 'A', "CODESIGN DEV PRODUCTION 1"};
    params.bad_signature = true;
    return key_record(params);
}
// The product name has 80 characters: 75 times X, then TAIL1. The test asks for the same 75
// followed by OTHER, so the two names differ from the 76th character on.
const Record &long_product_p1() {
    return key_record({dev_key("dev-production-1"), "production", 'A', std::string(75, 'X') + "TAIL1"});
}
// A production record for a key that the default storages are not expected to match, as the "no
// key matches" case shows. Tests place it in a storage to see which storage was used.
const Record &other_production() { return key_record({generated_key("other"), "production", 'A', "OTHER PRODUCT"}); }
// A record of the rollover type for a key the device does not know, signed by nobody: what an
// adversary who can write a key storage appends to it.
const Record &unsigned_other_rollover() {
    RecordParams params{generated_key("other"), "rollover", 'A', "OTHER ROLLOVER"};
    params.unsigned_record = true;
    return key_record(params);
}

class HashSignature : public VerifyTest {};

TEST_F(HashSignature, KeysProductsAndStorages) {
    const std::string p1 = dev_key("dev-production-1");
    // Static, and declared before the table, because the table keeps only a pointer to its
    // characters.
    static const std::string long_product = std::string(75, 'X') + "OTHER";
    using Records = std::optional<std::vector<const Record *>>;
    // Building in place makes keys({}) an optional that holds an empty list, which differs from
    // nullopt. For the backup, nullopt keeps what the device comes with, while an empty list
    // removes the storage.
    auto keys = [](std::initializer_list<const Record *> records) { return Records(std::in_place, records); };
    // The expected status tells how far the search went. With "CS DEV PROD 2" a record passes the
    // filter and its key fails to match, giving kVerificationFailure; with "NO SUCH PRODUCT"
    // nothing passes, giving kNoKeysOfType. In the unsigned rollover cases the signature was made
    // by the very key in the record, so only the refusal of that record keeps the call from
    // succeeding. The two CS_OP_SOFTWARE_KEYS cases show that the flag replaces the primary
    // storage alone: the second one succeeds through the platform's backup.
    struct Case {
        const char *name;
        std::string key;
        const char *product;
        Records primary;
        Records backup;
        uint32_t operation_type;
        cs_status expected;
    } cases[] = {
        {"any product", p1, nullptr, std::nullopt, std::nullopt, 0, cs::status::kOk},
        {"the key's product", p1, "CODESIGN DEV PRODUCTION 1", std::nullopt, std::nullopt, 0, cs::status::kOk},
        {"another product's key is tried", p1, "CS DEV PROD 2", std::nullopt, std::nullopt, 0, cs::status::kVerificationFailure},
        {"no key of the product", p1, "NO SUCH PRODUCT", std::nullopt, std::nullopt, 0, cs::status::kNoKeysOfType},
        {"only the first 75 characters count", p1, long_product.c_str(),
         keys({&long_product_p1()}), keys({}), 0, cs::status::kOk},
        {"a special key", dev_key("dev-special"), nullptr, std::nullopt, std::nullopt, 0, cs::status::kOk},
        {"a rollover key, with no key signature to check", dev_key("dev-rollover"), nullptr,
         keys({&rollover_record(), &production_1()}), keys({}), 0, cs::status::kOk},
        {"no key matches", generated_key("other"), nullptr, std::nullopt, std::nullopt, 0, cs::status::kVerificationFailure},
        // A rollover-type record is exempt from the key signature only as the device's own
        // rollover key (the one in the revocation storage).
        {"an unsigned rollover-type record in the primary storage", generated_key("other"), nullptr,
         keys({&production_1(), &unsigned_other_rollover()}), std::nullopt, 0, 19},
        {"an unsigned rollover-type record in the backup storage", generated_key("other"), nullptr, std::nullopt,
         keys({&production_1(), &unsigned_other_rollover()}), 0, cs::status::kKeyBadSignatureLength},
        {"the backup key matches", p1, nullptr, keys({&production_2()}), keys({&production_1()}), 0, cs::status::kOk},
        {"a failure after a mismatch replaces it", dev_key("dev-production-2"), nullptr,
         keys({&production_1(), &p1_bad_key_signature()}), keys({&production_1(), &p1_bad_key_signature()}),
         0, cs::status::kKeyIntegrityFailure},
        {"built-in keys", p1, nullptr, keys({&other_production()}), keys({}), CS_OP_SOFTWARE_KEYS, cs::status::kOk},
        {"built-in keys, backup from the platform", generated_key("other"), nullptr, std::nullopt,
         keys({&other_production()}), CS_OP_SOFTWARE_KEYS, cs::status::kOk},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, so that storages set or removed by one row do not carry over
        // to the next.
        Device device;
        if (c.primary) device.set_storage(CS_KEY_STORAGE_PRIMARY, storage(*c.primary));
        if (c.backup) {
            if (c.backup->empty()) {
                // A removed storage is not the same as one that exists without records, so the
                // empty list is handled apart from storage().
                device.remove_storage(CS_KEY_STORAGE_BACKUP);
            } else {
                device.set_storage(CS_KEY_STORAGE_BACKUP, storage(*c.backup));
            }
        }
        const std::string &signature = signature_by(c.key);
        // The null pointer must reach the call as null, because it means no product filter. The
        // string only holds the name when there is one.
        const std::string product = c.product != nullptr ? c.product : "";
        cstest::StdoutCapture capture;
        const cs_status status = code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 0,
                                                                 c.product != nullptr ? product.c_str() : nullptr,
                                                                 c.operation_type);
        // With verbose 0 and no debug class enabled the call has to stay silent, for the failing
        // rows as well as the successful ones.
        EXPECT_EQ(capture.take(), "");
        EXPECT_EQ(status, c.expected);
    }
}

// The device's rollover key is the one its revocation storage holds: the same record in the
// primary storage signs hashes only while the revocation storage agrees.
TEST_F(HashSignature, RolloverRecordsAreTrustedAsTheRevocationStorageSays) {
    // The signature is the same in the three cases and matches the rollover record in the primary
    // storage, so the status depends only on what the revocation storage holds.
    const std::string &signature = signature_by(dev_key("dev-rollover"));
    const struct {
        const char *name;
        std::vector<const Record *> revocation;
        cs_status expected;
    } cases[] = {
        {"the device's rollover key", {&rollover_record()}, cs::status::kOk},
        // Then its key signature is checked like any other record's.
        {"another rollover key on the device", {&unsigned_other_rollover()}, 35},
        {"no rollover key on the device", {}, cs::status::kRolloverKeyError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&production_1(), &rollover_record()}));
        // The last case writes a storage with no records instead of removing it, so the lookup
        // finds a storage but no rollover key in it.
        device.set_storage(CS_KEY_STORAGE_REVOCATION, storage(c.revocation));
        cs_status status = 0;
        {
            // The inner block ends the capture before the status is compared, so a failure message
            // is not swallowed with the call's output.
            cstest::StdoutCapture quiet;
            status = code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 0, nullptr, 0);
        }
        EXPECT_EQ(status, c.expected);
    }
}

// The device's rollover record with one field changed: a copy of its bytes with the exponent
// or the last modulus byte replaced (the record is unsigned, so no signature breaks), written
// where cs-sign key-storage can take it.
const Record &altered_rollover(const std::string &name, const std::function<void(Bytes &, std::size_t)> &edit) {
    static std::map<std::string, Record> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    Bytes bytes = rollover_record().bytes;
    // The exponent TLV: tag 5, length 4, 65537.
    const Bytes exponent_tlv = {5, 0, 4, 0x00, 0x01, 0x00, 0x01};
    const auto at = std::search(bytes.begin(), bytes.end(), exponent_tlv.begin(), exponent_tlv.end());
    EXPECT_NE(bytes.end(), at) << "the rollover record holds a 4-byte exponent 65537";
    if (at != bytes.end()) edit(bytes, static_cast<std::size_t>(at - bytes.begin()));
    Record record{write_temp(bytes, ".rec"), bytes};
    return made.emplace(name, std::move(record)).first->second;
}

std::string base64_of(const Bytes &bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// The PKCS #1 v1.5 block of the_hash() for a 2048-bit key (RFC 8017, 9.2): under the exponent 1
// it is its own signature.
std::string padded_block_as_signature() {
    const Bytes digest_info = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
    Bytes block = {0x00, 0x01};
    block.resize(256 - digest_info.size() - 64 - 1, 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digest_info.begin(), digest_info.end());
    block.insert(block.end(), the_hash().begin(), the_hash().end());
    return base64_of(block);
}

// Which record of the rollover type is the device's rollover key: one whose exponent and whole
// modulus equal those of a rollover record of the revocation storage. The same record with one
// field changed is a stranger, and as an unsigned record it fails its key signature, whatever
// signature it would accept; an exponent of 1 would accept the padded block itself.
TEST_F(HashSignature, TheRolloverKeyRuleComparesExponentAndModulus) {
    const std::string &real = signature_by(dev_key("dev-rollover"));
    const std::string forged = padded_block_as_signature();
    const Record &exponent_1 = altered_rollover("e=1", [](Bytes &b, std::size_t at) { b[at + 4] = 0x00; });
    const Record &exponent_65539 = altered_rollover("e=65539", [](Bytes &b, std::size_t at) { b[at + 6] = 0x03; });
    const Record &modulus_low = altered_rollover("n^1", [](Bytes &b, std::size_t at) { b[at - 1] ^= 0x02; });
    const Record &modulus_high = altered_rollover("n top", [](Bytes &b, std::size_t at) { b[at - 256] ^= 0x01; });
    const struct {
        const char *name;
        const Record *record; // beside production 1
        const std::string *signature;
        cs_status expected;
    } cases[] = {
        {"the device's rollover key", &rollover_record(), &real, cs::status::kOk},
        {"exponent 1, the padded block as signature", &exponent_1, &forged, cs::status::kKeyBadSignatureLength},
        {"exponent 1, the real signature", &exponent_1, &real, cs::status::kKeyBadSignatureLength},
        {"exponent 65539", &exponent_65539, &real, cs::status::kKeyBadSignatureLength},
        {"the last modulus byte changed", &modulus_low, &real, cs::status::kKeyBadSignatureLength},
        {"the first modulus byte changed", &modulus_high, &real, cs::status::kKeyBadSignatureLength},
        {"the padded block against the real key", &rollover_record(), &forged, cs::status::kVerificationFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        // The backup storage holds the same: its walk's outcome is the status.
        const Bytes keys = storage({&production_1(), c.record});
        device.set_storage(CS_KEY_STORAGE_PRIMARY, keys);
        device.set_storage(CS_KEY_STORAGE_BACKUP, keys);
        device.set_storage(CS_KEY_STORAGE_REVOCATION, storage({&rollover_record()}));
        cs_status status = 0;
        {
            cstest::StdoutCapture quiet;
            status = code_sign_verify_hash_signature(c.signature->c_str(), the_hash().data(), 0, nullptr, 0);
        }
        EXPECT_EQ(status, c.expected);
    }
}

// A record's key version is a letter from A to Z: one step outside either end and the record
// is not tried, however well it is signed.
TEST_F(HashSignature, KeyVersionsFromAToZOnly) {
    const std::string &signature = signature_by(dev_key("dev-production-1"));
    const struct {
        char version;
        cs_status expected;
    } cases[] = {
        {'@', cs::status::kKeyBadVersion},
        {'A', cs::status::kOk},
        {'Z', cs::status::kOk},
        {'[', cs::status::kKeyBadVersion},
        {'a', cs::status::kKeyBadVersion},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        const Record &record = key_record({dev_key("dev-production-1"), "production", c.version, "VERSIONED"});
        Device device;
        const Bytes keys = storage({&record});
        device.set_storage(CS_KEY_STORAGE_PRIMARY, keys);
        device.set_storage(CS_KEY_STORAGE_BACKUP, keys);
        cs_status status = 0;
        {
            cstest::StdoutCapture quiet;
            status = code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 0, nullptr, 0);
        }
        EXPECT_EQ(status, c.expected);
    }
}

TEST_F(HashSignature, PrimaryFetchFailureEndsTheVerification) {
    Device device;
    device.remove_storage(CS_KEY_STORAGE_PRIMARY); // the backup holds the matching key
    const std::string &signature = signature_by(dev_key("dev-production-1"));
    // A primary storage that cannot be fetched is not treated like a mismatch: the search stops
    // there and does not go on to the backup.
    EXPECT_EQ(code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 0, nullptr, 0), cs::status::kInvalidKeyStorageHandle);
    // With CS_OP_SOFTWARE_KEYS the removed primary storage no longer matters. The signature is by
    // a key that the built-in ones do not match, so the search goes on to the backup and meets the
    // read failure there.
    cs_host_fail_storage(CS_KEY_STORAGE_BACKUP, CS_HOST_CALL_READ);
    EXPECT_EQ(code_sign_verify_hash_signature(signature_by(generated_key("other")).c_str(), the_hash().data(), 0,
                                              nullptr, CS_OP_SOFTWARE_KEYS),
              cs::status::kKeyStorageReadFailure);
}

TEST_F(HashSignature, InputErrors) {
    Device device;
    // This flag is switched by hand and not by a scoped object. The loop below uses EXPECT and not
    // ASSERT, so a failing row still reaches the line that switches it off again.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    const struct {
        const char *text;
        const uint8_t *hash;
        cs_status expected;
        const char *line;
    } cases[] = {
        {nullptr, the_hash().data(), cs::status::kGeneralFailure, "\n Invalid input parameters"},
        {"QUJD", nullptr, cs::status::kGeneralFailure, "\n Invalid input parameters"},
        {"", the_hash().data(), cs::status::kGeneralFailure, "\n Error determining size of signature"},
        {"abc", the_hash().data(), cs::status::kBadCallerArgument, "\nBase64 verification: Convertion from Base64 failed"},
        {"==", the_hash().data(), cs::status::kBadCallerArgument, "\nBase64 verification: Convertion from Base64 failed"},
        {"=", the_hash().data(), cs::status::kBadCallerArgument, "\nBase64 verification: Convertion from Base64 failed"},
    };
    for (const auto &c : cases) {
        cstest::StdoutCapture capture;
        // Verbose is 1, yet the output must be the error line alone, so these inputs are refused
        // before an embedded hash is shown. The bad texts are three characters, which is no full
        // base64 group, and padding with no data before it.
        EXPECT_EQ(code_sign_verify_hash_signature(c.text, c.hash, 1, nullptr, 0), c.expected);
        EXPECT_EQ(capture.take(), c.line);
    }
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    // A text that decodes, but to no signature of any key.
    EXPECT_EQ(code_sign_verify_hash_signature("QUJD", the_hash().data(), 0, nullptr, 0), cs::status::kVerificationFailure);
}

TEST_F(HashSignature, VerboseShowsTheEmbeddedHash) {
    Device device;
    const std::string &signature = signature_by(dev_key("dev-production-2"));
    cstest::StdoutCapture capture;
    // The hash in the line comes out of the signature, and on success it equals the hash that was
    // passed in. The match must be exact, so nothing else may be printed.
    EXPECT_EQ(code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 1, nullptr, 0), cs::status::kOk);
    EXPECT_EQ(capture.take(), hash_line("Embedded Hash   SHA2: ", the_hash()));
}

TEST_F(HashSignature, HardwareKeySource) {
    Device device;
    // Rewrites each record's format to v2 and packs the records into one storage. It collects
    // pointers to what key_record returns, so those records have to stay in place while later ones
    // are made.
    auto v2 = [](std::vector<RecordParams> wanted) {
        std::vector<const Record *> records;
        for (RecordParams params : wanted) {
            params.format = "v2";
            records.push_back(&key_record(params));
        }
        return storage(records);
    };
    // The filled ldwm_public makes this the record that is not an RSA key. It is built outside the
    // table because the field has to be set after construction.
    RecordParams ldwm{dev_key("dev-production-1"), "production", 'A', "P1"};
    ldwm.ldwm_public = std::string(112, 'c');
    device.write("platform/sorrel/rootkey", v2({{dev_key("dev-rollover"), "rollover", 'A', "ROLLOVER"}}));
    const std::string &signature = signature_by(dev_key("dev-production-1"));
    const struct {
        const char *name;
        std::vector<RecordParams> whitelist;
        const char *product;
        cs_status expected;
    } cases[] = {
        {"matching key", {{dev_key("dev-production-1"), "production", 'A', "P1"}}, nullptr, cs::status::kOk},
        {"matching key and product", {{dev_key("dev-production-1"), "special", 'A', "P1"}}, "P1", cs::status::kOk},
        {"another product", {{dev_key("dev-production-1"), "production", 'A', "P1"}}, "P2", cs::status::kNoKeysOfType},
        {"not an RSA key", {ldwm}, nullptr, cs::status::kKeyUnknownSignatureAlgorithm},
        {"a mismatch", {{dev_key("dev-production-2"), "production", 'A', "P2"}}, nullptr, cs::status::kVerificationFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The device is shared by the cases, and only the whitelist is written anew for each. The
        // root key written above stays the same.
        device.write("platform/sorrel/whitelist", v2(c.whitelist));
        // The backup storage of the hardware source is empty: a primary failure ends with 29.
        const cs_status status = code_sign_verify_hash_signature(signature.c_str(), the_hash().data(), 0, c.product, 0);
        // The public call reports 29 for each of the failing rows, which hides their reasons. The
        // direct call below checks the same whitelist for the precise status.
        EXPECT_EQ(status, c.expected == cs::status::kOk ? 0u : 29u);
        Bytes keys = v2(c.whitelist);
        uint8_t max_version = 'A';
        Bytes raw(512);
        // The decoder takes the address of the output pointer, so it gets a separate variable and
        // raw.data() remains usable as the start of the decoded signature.
        uint8_t *cursor = raw.data();
        const int length = rvl_map_from_base64(signature.data(), static_cast<int>(signature.size()), &cursor);
        EXPECT_EQ(code_sign_verify_rsa_signature_internal_v2(raw.data(), length, the_hash().data(), &max_version,
                                                             keys.data(), static_cast<int32_t>(keys.size()), 0,
                                                             c.product),
                  c.expected);
    }
}

} // namespace
} // namespace vt
