// SPDX-License-Identifier: Apache-2.0
// Verification against key storage: the rules of one walk over a storage (both record
// versions), the primary-then-backup decision with its key-version notices, rollover images,
// the built-in keys, dual signatures and the hardware key source.
#include "verify_fixtures.hpp"

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

#include <cstring>
#include <map>

namespace vt {
namespace {

// A parsed envelope from a signed object, released at the end of the scope.
struct ParsedEnvelope {
    // Value-initialised, so the destructor has no indeterminate fields to hand to the cleanup if
    // parsing stops early.
    code_sign_envelope_ env{};
    // A parse failure is recorded without stopping the test, because GoogleTest's fatal assertions
    // are not meant for constructors. Checks that follow in the same test then run on whatever was
    // parsed.
    explicit ParsedEnvelope(const Signed &s) {
        EXPECT_EQ(cs_parse_and_verify_signature_envelope(s.bytes.data() + s.env_offset, s.env_size, &env), cs::status::kOk);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT.
    ~ParsedEnvelope() { cs_cleanup_signature_envelope(&env); }
};

// Signed once, on first use, and shared by the tests of both fixtures, so it must stay unmodified.
// The signing arguments give no key type or key version; the tables below rely on the image
// counting as a production image of version A.
const Signed &image_p1() {
    static const Signed s = sign_file(random_bytes(300, 1), {"--key", dev_key("dev-production-1")});
    return s;
}

// The same key pair that signed image_p1, filed under version B. The key itself would fit, so a
// refusal can come from the version comparison alone. Callers keep the address of the returned
// record, which therefore has to outlive the call.
const Record &p1_version_b() {
    return key_record({dev_key("dev-production-1"), "production", 'B', "CODESIGN DEV PRODUCTION 1"});
}
// Key, type and version all fit image_p1; what is damaged is the signature on the record itself. A
// walk that tried the key without checking the record first would report success.
const Record &p1_bad_key_signature() {
    RecordParams params{dev_key("dev-production-1"), "production", 'A', "CODESIGN DEV PRODUCTION 1"};
    params.bad_signature = true;
    return key_record(params);
}
// A walk passes over this record as if it were of another type: alone in a storage it gives
// kNoKeysOfType, not a verification failure.
const Record &p1_revoked() {
    RecordParams params{dev_key("dev-production-1"), "production", 'A', "CODESIGN DEV PRODUCTION 1"};
    params.revoked = true;
    return key_record(params);
}
// Right type and version but a key that did not sign image_p1, so it is tried and fails. This is
// how the tables produce kVerificationFailure.
const Record &other_production() { return key_record({generated_key("other"), "production", 'A', "OTHER PRODUCT"}); }

// Each element is copied before its format is changed, so callers can use one RecordParams in
// several lists.
Bytes v2_storage(const std::vector<RecordParams> &wanted) {
    std::vector<const Record *> records;
    for (RecordParams params : wanted) {
        params.format = "v2";
        records.push_back(&key_record(params));
    }
    return storage(records);
}

// Records are listed as functions, not pointers to finished records. A table, or a namespace-scope
// constant such as kStandard, can then name them without any key record being built during static
// initialisation.
struct PassCase {
    const char *name;
    std::vector<const Record *(*)()> records;
    size_t trailing_zeros;
    cs_status expected;
    // The version the walk leaves in its in/out argument, which starts at 'A'. It is checked on
    // failures too, because the caller's version notices depend on it.
    uint8_t max_version;
};

// These wrappers turn functions that return references into the single pointer-returning type that
// the tables store.
const Record *rec_p1() { return &production_1(); }
const Record *rec_p2() { return &production_2(); }
const Record *rec_special() { return &special_record(); }
const Record *rec_p1_b() { return &p1_version_b(); }
const Record *rec_p1_bad() { return &p1_bad_key_signature(); }
const Record *rec_p1_revoked() { return &p1_revoked(); }
const Record *rec_other() { return &other_production(); }

class SignatureVerifyPass : public VerifyTest {};

// A match wins wherever it stands. Without one, a key that was tried and failed decides the
// status, even if a bad record or a version mismatch follows. If no key was tried, the last record
// failure counts: a bad record signature followed by a version B record gives kKeyVersionMismatch.
// With none of these the result is kNoKeysOfType. The maximum version is separate from the status:
// version B followed by the matching version A key returns kOk and still leaves 'B'.
TEST_F(SignatureVerifyPass, StatusAndMaximumKeyVersionOfOneWalk) {
    const PassCase cases[] = {
        {"empty storage", {}, 0, cs::status::kNoKeysOfType, 'A'},
        {"matching key first", {rec_p1}, 0, cs::status::kOk, 'A'},
        {"matching key after keys of other types and keys", {rec_special, rec_p2, rec_p1}, 0, cs::status::kOk, 'A'},
        {"zero filler after the records", {rec_p2, rec_p1}, 64, cs::status::kOk, 'A'},
        {"only keys of another type", {rec_special, rec_special}, 0, cs::status::kNoKeysOfType, 'A'},
        {"key marked for replacement", {rec_p1_revoked}, 0, cs::status::kNoKeysOfType, 'A'},
        {"only another key version", {rec_p1_b}, 0, cs::status::kKeyVersionMismatch, 'B'},
        {"newer key version, then the matching key", {rec_p1_b, rec_p1}, 0, cs::status::kOk, 'B'},
        {"a tried key outranks later record failures", {rec_other, rec_p1_bad}, 0, cs::status::kVerificationFailure, 'A'},
        {"a tried key outranks a later version mismatch", {rec_other, rec_p1_b}, 0, cs::status::kVerificationFailure, 'B'},
        {"the last record failure", {rec_special, rec_p1_bad}, 0, cs::status::kKeyIntegrityFailure, 'A'},
        {"a version mismatch after a record failure", {rec_p1_bad, rec_p1_b}, 0, cs::status::kKeyVersionMismatch, 'B'},
        {"a tried key and zero filler", {rec_p2}, 100, cs::status::kVerificationFailure, 'A'},
    };
    Device device;
    // One parsed envelope serves all the cases, so a walk must leave it fit for the next one.
    ParsedEnvelope parsed(image_p1());
    for (const PassCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Record *> records;
        for (auto make : c.records) records.push_back(make());
        // An empty list bypasses storage() so that the walk really gets a size of 0.
        Bytes keys = records.empty() ? Bytes{} : storage(records);
        // Filler must not count as a broken record: one non-matching key and 100 zero bytes still
        // give kVerificationFailure.
        keys.insert(keys.end(), c.trailing_zeros, 0);
        // Reset for each case, because a walk raises the value it is given. A 'B' left by the case
        // with the newer key would otherwise show up in the next one, which expects 'A'.
        uint8_t max_version = 'A';
        EXPECT_EQ(code_sign_verify_signature_internal(&parsed.env, image_p1().digest.data(), &max_version, keys.data(),
                                                      static_cast<int32_t>(keys.size()), 0, 0),
                  c.expected);
        EXPECT_EQ(max_version, c.max_version);
    }
}

// The key pointer is null, so reading even one byte would crash. INT32_MIN also covers a size that
// would become a huge positive number if it were treated as unsigned before the check.
TEST_F(SignatureVerifyPass, SizeOfZeroOrBelowFindsNoKeysWithoutReading) {
    ParsedEnvelope parsed(image_p1());
    uint8_t max_version = 'A';
    for (int32_t size : {0, -1, INT32_MIN}) {
        EXPECT_EQ(code_sign_verify_signature_internal(&parsed.env, image_p1().digest.data(), &max_version, nullptr,
                                                      size, 0, 0),
                  cs::status::kNoKeysOfType);
        EXPECT_EQ(code_sign_verify_signature_internal_v2(&parsed.env, image_p1().digest.data(), &max_version,
                                                         nullptr, size, 0, 0),
                  cs::status::kNoKeysOfType);
    }
}

// The same rules for version-2 records, plus keys that are not RSA. Such a key counts as tried, so
// alone it gives kVerificationFailure, yet it does not end the walk: a matching RSA key after it
// still succeeds.
TEST_F(SignatureVerifyPass, VersionTwoRecords) {
    const std::string p1 = dev_key("dev-production-1");
    // Version B is chosen on purpose. The cases with this record expect the maximum to stay 'A',
    // which shows that a non-RSA key does not take part in the version comparison; with version A
    // the two outcomes would look alike.
    RecordParams ldwm_algorithm{p1, "production", 'B', "CODESIGN DEV PRODUCTION 1"};
    ldwm_algorithm.ldwm_public = std::string(112, 'c');
    struct Case {
        const char *name;
        std::vector<RecordParams> records;
        cs_status expected;
        uint8_t max_version;
    } cases[] = {
        {"matching key", {{p1, "production", 'A', "P1"}}, cs::status::kOk, 'A'},
        {"key of another type", {{dev_key("dev-special"), "special", 'A', "S"}}, cs::status::kNoKeysOfType, 'A'},
        {"another key version", {{p1, "production", 'C', "P1"}}, cs::status::kKeyVersionMismatch, 'C'},
        {"not an RSA key: no version raise, no RSA check", {ldwm_algorithm}, cs::status::kVerificationFailure, 'A'},
        {"tried and not matching", {{dev_key("dev-production-2"), "production", 'A', "P2"}}, cs::status::kVerificationFailure, 'A'},
        {"a non-RSA key before the matching key", {ldwm_algorithm, {p1, "production", 'A', "P1"}}, cs::status::kOk, 'A'},
    };
    ParsedEnvelope parsed(image_p1());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes keys = v2_storage(c.records);
        uint8_t max_version = 'A';
        EXPECT_EQ(code_sign_verify_signature_internal_v2(&parsed.env, image_p1().digest.data(), &max_version,
                                                         keys.data(), static_cast<int32_t>(keys.size()), 0, 0),
                  c.expected);
        EXPECT_EQ(max_version, c.max_version);
    }
}

// A public key filled from record by populate, checked against the record's exponent and its
// modulus (given apart: the two record versions name it differently).
template <class Record, class Populate>
auto expect_public_key(Populate populate, Record &record, const uint8_t *modulus, uint16_t modulus_size) {
    // Struct and modulus share one allocation, so the size has to include the modulus length; a
    // bare rsa_public_key would leave no room for the bytes that populate writes.
    auto key = cs::alloc_as<rsa_public_key>(sizeof(rsa_public_key) + modulus_size);
    EXPECT_EQ(populate(key.get(), &record), cs::status::kOk);
    EXPECT_EQ(key->pub_exp, record.pub_exp);
    EXPECT_EQ(key->modulus_len, modulus_size);
    EXPECT_EQ(std::memcmp(key->modulus(), modulus, modulus_size), 0);
    // Ownership passes to the caller, which compares the two keys with each other later.
    return key;
}

// The same key stored in both record versions must yield the same modulus. The version-1 key is
// compared again after its record has been cleaned up, so it may not point into the record.
TEST_F(SignatureVerifyPass, PublicKeyFromEitherRecordVersion) {
    Bytes v1 = production_1().bytes;
    code_sign_key_record record{};
    // The parser takes cursor and offset by address, so both are set back to the start before the
    // version-2 record is parsed.
    uint8_t *cursor = v1.data();
    uint32_t offset = 0;
    ASSERT_EQ(code_sign_parse_key_record(&cursor, &record, &offset, static_cast<uint32_t>(v1.size())), cs::status::kOk);
    auto key = expect_public_key(code_sign_populate_rsa_public_key, record, record.modulus, record.modulus_size);
    code_sign_cleanup_key_record(&record);

    Bytes v2 = v2_storage({{dev_key("dev-production-1"), "production", 'A', "P1"}});
    code_sign_key_record_v2 record_v2{};
    cursor = v2.data();
    offset = 0;
    ASSERT_EQ(code_sign_parse_key_record_v2(&cursor, &record_v2, &offset, static_cast<uint32_t>(v2.size())), cs::status::kOk);
    auto key_v2 = expect_public_key(code_sign_populate_rsa_public_key_v2, record_v2, record_v2.public_key,
                                    record_v2.public_key_size);
    EXPECT_EQ(key_v2->modulus_len, key->modulus_len);
    EXPECT_EQ(std::memcmp(key_v2->modulus(), key->modulus(), key->modulus_len), 0);

    // The messages checked below are error output, so the flag is set and the capture started
    // before the calls with a null record.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    cstest::StdoutCapture capture;
    EXPECT_EQ(code_sign_populate_rsa_public_key(key.get(), nullptr), cs::status::kInvalidPublicKey);
    EXPECT_EQ(code_sign_populate_rsa_public_key_v2(key.get(), nullptr), cs::status::kInvalidPublicKey);
    // Compared as a whole, so any additional output fails the test. Each message begins with its
    // line break and has none at the end.
    EXPECT_EQ(capture.take(), "\ncode_sign_populate_rsa_public_key: Cannot have null key record"
                              "\ncode_sign_populate_rsa_public_key_v2: Cannot have null key record");
}

// ---- The decision over the primary (or revocation) and backup storages ----

struct Layout {
    std::vector<const Record *(*)()> primary; // empty with missing_primary: no storage file
    // Differs from an empty list: here the file is removed and fetching the keys fails, whereas an
    // empty list still installs a storage.
    bool missing_primary;
    std::vector<const Record *(*)()> backup;
    bool missing_backup;
};
const Layout kStandard{{rec_p1, rec_special, rec_p2}, false, {rec_p1, rec_special, rec_p2}, false};

// Both storages are written or removed on each call, so a second install on the same device leaves
// nothing of the previous layout. The revocation storage is not touched, which is why rollover
// images can verify with both of these missing.
void install(const Device &device, const Layout &layout) {
    auto place = [&](uint32_t type, const std::vector<const Record *(*)()> &makers, bool missing) {
        if (missing) {
            device.remove_storage(type);
            return;
        }
        std::vector<const Record *> records;
        for (auto make : makers) records.push_back(make());
        device.set_storage(type, storage(records));
    };
    place(CS_KEY_STORAGE_PRIMARY, layout.primary, layout.missing_primary);
    place(CS_KEY_STORAGE_BACKUP, layout.backup, layout.missing_backup);
}

// Signs one image per distinct argument list and keeps it for the whole run. The payload is the
// same each time, so images differ by their signing arguments. Returned references stay valid as
// more images are added, because a std::map does not move its elements.
const Signed &image(const std::vector<std::string> &args) {
    static std::map<std::string, Signed> images;
    std::string id;
    for (const auto &a : args) id += a + " ";
    auto it = images.find(id);
    if (it == images.end()) it = images.emplace(id, sign_file(random_bytes(200, 7), args)).first;
    return it->second;
}

const char *const kVersionReport = "%Error verifying software. Envelope and key record key versions do not match\n";

class SignatureVerifyDecision : public VerifyTest {};

// The backup is consulted after the primary fails, and its status is then the final one, even a
// less telling one: a version mismatch in the primary followed by a backup without production keys
// ends as kNoKeysOfType. Rollover images use the revocation storage and stop there.
TEST_F(SignatureVerifyDecision, PrimaryThenBackupStorage) {
    const std::string p1 = dev_key("dev-production-1");
    const std::string rollover = dev_key("dev-rollover");
    struct Case {
        const char *name;
        std::vector<std::string> signing;
        // Missing storages act as tripwires. A rollover image signed by an unknown key gives
        // kVerificationFailure with both removed; touching the backup would give
        // kInvalidKeyStorageHandle instead.
        Layout layout;
        uint32_t operation_type;
        cs_status expected;
        // The image's version is compared with the highest one seen over both walks. Image A with
        // B in the primary and A in the backup verifies, yet is reported once. Image B with A in
        // the primary and B in the backup is not reported, since the maximum has reached B by
        // then.
        size_t version_reports; // with verbose set
    } cases[] = {
        {"a primary key matches", {"--key", p1}, kStandard, 0, cs::status::kOk, 0},
        {"a backup key matches", {"--key", p1}, {{rec_p2}, false, {rec_p1}, false}, 0, cs::status::kOk, 0},
        {"no key matches: the backup's status", {"--key", generated_key("other")}, kStandard, 0, cs::status::kVerificationFailure, 0},
        {"primary unreadable, backup matches", {"--key", p1}, {{}, true, {rec_p1}, false}, 0, cs::status::kOk, 0},
        {"backup unreadable: its fetch status", {"--key", generated_key("other")}, {{rec_p1}, false, {}, true}, 0,
         cs::status::kInvalidKeyStorageHandle, 0},
        {"the primary success never reads the backup", {"--key", p1}, {{rec_p1}, false, {}, true}, 0, cs::status::kOk, 0},
        {"image newer than every device key", {"--key", p1, "--key-version", "B"},
         {{rec_p1, rec_special}, false, {rec_special}, false}, 0, cs::status::kNoKeysOfType, 1},
        {"image older than the device keys", {"--key", p1}, {{rec_p1_b}, false, {rec_p1}, false}, 0, cs::status::kOk, 1},
        {"image version equal to the newest key", {"--key", p1, "--key-version", "B"},
         {{rec_p1}, false, {rec_p1_b}, false}, 0, cs::status::kOk, 0},
        {"rollover image against the revocation storage", {"--key", rollover, "--key-type", "rollover"},
         {{}, true, {}, true}, 0, cs::status::kOk, 0},
        {"rollover image never tried on the backup", {"--key", generated_key("other"), "--key-type", "rollover"},
         {{}, true, {}, true}, 0, cs::status::kVerificationFailure, 0},
        {"built-in keys", {"--key", p1}, {{}, true, {}, true}, CS_OP_SOFTWARE_KEYS, cs::status::kOk, 0},
        {"built-in keys, backup still from the platform", {"--key", generated_key("other")},
         {{}, true, {rec_other}, false}, CS_OP_SOFTWARE_KEYS, cs::status::kOk, 0},
        {"platform keys unreadable", {"--key", p1}, {{}, true, {}, true}, 0, cs::status::kInvalidKeyStorageHandle, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new device per case, so no storage carries over from the row before.
        Device device;
        install(device, c.layout);
        const Signed &s = image(c.signing);
        // Each case runs twice. The silent run must print nothing, even on failure, and the
        // verbose run must reach the same status, so reporting cannot influence the decision.
        const Outcome quiet = verify(Entry::Buffer, s, 0, c.operation_type);
        EXPECT_EQ(quiet.status, c.expected);
        EXPECT_EQ(quiet.out, "");
        const Outcome loud = verify(Entry::Buffer, s, 1, c.operation_type);
        EXPECT_EQ(loud.status, c.expected);
        EXPECT_EQ(count_of(loud.out, kVersionReport), c.version_reports) << loud.out;
        // The digest is printed for a verified image and never for a refused one.
        EXPECT_EQ(count_of(loud.out, "Embedded Hash   SHA2: "), c.expected == cs::status::kOk ? 1u : 0u);
    }
}

// Falling back to the backup would turn this failure into a success, because the backup is given
// the very key that signed the image. The expected status is that of the failed fetch.
TEST_F(SignatureVerifyDecision, RolloverImageWithUnreadableRevocationStorageNeverReachesTheBackup) {
    Device device;
    device.remove_storage(CS_KEY_STORAGE_REVOCATION);
    device.set_storage(CS_KEY_STORAGE_BACKUP, rollover_record().bytes); // would match if it were tried
    const Outcome outcome =
        verify(Entry::Buffer, image({"--key", dev_key("dev-rollover"), "--key-type", "rollover"}), 0);
    EXPECT_EQ(outcome.status, cs::status::kInvalidKeyStorageHandle);
}

TEST_F(SignatureVerifyDecision, KeyVersionNoticesNameTheNewerSide) {
    const std::string p1 = dev_key("dev-production-1");
    Device device;
    // The notices come from this debug flag, while kVersionReport depends on the verbose argument.
    // The first two calls pass 0 for that argument, so they must show the notice without the
    // report.
    cs_enable_debug_flag(CS_DEBUG_VERBOSE, 1);

    install(device, {{rec_p1}, false, {rec_special}, false});
    const Outcome newer = verify(Entry::Buffer, image({"--key", p1, "--key-version", "B"}), 0);
    EXPECT_EQ(newer.status, cs::status::kNoKeysOfType);
    EXPECT_TRUE(contains(newer.out, "\ncode_sign_verify_signature: envelope key version (B), is higher than any keys "
                                    "in the key storage. version (A)"))
        << newer.out;
    EXPECT_FALSE(contains(newer.out, kVersionReport));

    // The primary's version B key raises the maximum and is refused as a mismatch; the backup's
    // version A key then verifies the image. The notice therefore accompanies a success.
    install(device, {{rec_p1_b}, false, {rec_p1}, false});
    const Outcome older = verify(Entry::Buffer, image({"--key", p1}), 0);
    EXPECT_EQ(older.status, cs::status::kOk);
    EXPECT_TRUE(contains(older.out, "\ncode_sign_verify_signature: Software key version (A), is lower than the keys in "
                                    "key storage (B). Upgrade the software to key version B"))
        << older.out;
    EXPECT_FALSE(contains(older.out, kVersionReport));

    // A success with a primary key ends the decision before any comparison.
    install(device, {{rec_p1, rec_p1_b}, false, {}, true});
    // Verbose is on here, unlike above, so a missing report means that no comparison was made, not
    // that output was off.
    const Outcome first = verify(Entry::Buffer, image({"--key", p1}), 1);
    EXPECT_EQ(first.status, cs::status::kOk);
    EXPECT_FALSE(contains(first.out, "key version (A), is lower"));
    EXPECT_FALSE(contains(first.out, kVersionReport));
    // Shows that debug output was still being captured, without which the absence checks above
    // would prove nothing.
    EXPECT_TRUE(contains(first.out, "\ncode_sign_verify_signature: Digital signature successfully validated"));
}

// With two signatures the second alone decides. An unknown first key does no harm if the second
// key is on the device, and a good first signature does not rescue an unknown second one.
TEST_F(SignatureVerifyDecision, DualSignatureVerifiesTagThirteen) {
    const std::string p1 = dev_key("dev-production-1");
    const std::string other = generated_key("other");
    Device device;
    const Signed second_good = sign_file(random_bytes(500, 3), {"--key", other, "--second-key", p1});
    const Signed second_bad = sign_file(random_bytes(500, 3), {"--key", p1, "--second-key", other});
    for (Entry entry : kAllEntries) {
        SCOPED_TRACE(entry_name(entry));
        EXPECT_EQ(verify(entry, second_good).status, 0u);
        EXPECT_EQ(verify(entry, second_bad).status, 19u);
    }
}

// Production images are checked against the whitelist file here. The version-1 primary storage is
// overwritten with 64 identical bytes, so the first success cannot have come from there.
TEST_F(SignatureVerifyDecision, HardwareKeySourceUsesVersionTwoRecords) {
    Device device;
    device.write("platform/sorrel/rootkey", v2_storage({{dev_key("dev-rollover"), "rollover", 'A', "ROLLOVER"}}));
    device.write("platform/sorrel/whitelist", v2_storage({{dev_key("dev-production-1"), "production", 'A', "P1"}}));
    // The version-1 storages are not read under the hardware source.
    device.set_storage(CS_KEY_STORAGE_PRIMARY, Bytes(64, 0xAE));

    EXPECT_EQ(verify(Entry::Buffer, image_p1()).status, 0u);
    // No whitelist key matches; the backup storage of the hardware source is empty.
    EXPECT_EQ(verify(Entry::Buffer, image({"--key", dev_key("dev-production-2")})).status, 29u);
    // The built-in keys are version-1 records whatever the source.
    EXPECT_EQ(verify(Entry::Buffer, image({"--key", dev_key("dev-production-2")}), 0, CS_OP_SOFTWARE_KEYS).status, 0u);
}

// A long run of keys of another type must neither end the walk early nor count as tried keys.
TEST_F(SignatureVerifyDecision, ManyKeysOfAnotherTypeAreSkipped) {
    Device device;
    std::vector<const Record *> specials(100, &special_record());
    const Bytes many = storage(specials);
    device.set_storage(CS_KEY_STORAGE_PRIMARY, many);
    device.set_storage(CS_KEY_STORAGE_BACKUP, many);
    EXPECT_EQ(verify(Entry::Buffer, image_p1()).status, 29u);

    // The matching key becomes record 101 of the primary storage. The backup still holds the 100
    // others, so success requires walking the primary to its last record.
    specials.push_back(&production_1());
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage(specials));
    EXPECT_EQ(verify(Entry::Buffer, image_p1()).status, 0u);
}

} // namespace
} // namespace vt
