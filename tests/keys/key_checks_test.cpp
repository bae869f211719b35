// SPDX-License-Identifier: Apache-2.0
// Key record checks, key signatures and the rollover key fetch, with records made by cs-sign
// from the development keys and storages under a device root.
#include "keys/keystore_fixtures.hpp"
#include "common/status_codes.hpp"

#include <cstring>

namespace {

using keytest::Buffer;
using keytest::Bytes;
using keytest::DebugClasses;
using keytest::DevRecord;
using keytest::dev_record;
using keytest::dev_rollover_record;
using keytest::storage_file;

// With the options left at their defaults the record has type 1 and verifies against the
// dev-rollover key; the tests below vary one property at a time from this base.
Bytes production_record() { return dev_record({}); }

// An rsa_public_key (modulus length + 8 bytes) of a development key, built from OpenSSL's view.
Bytes rsa_key_of(const std::string &name) {
    const keytest::PublicKey pem = keytest::pem_public_key(keytest::dev_key(name));
    Bytes key(8 + pem.modulus.size());
    // The exponent comes first, then the modulus length, both as 32-bit values in host byte order.
    // A 256-byte modulus therefore makes a 264-byte key.
    const uint32_t header[2] = {pem.exponent, static_cast<uint32_t>(pem.modulus.size())};
    std::memcpy(key.data(), header, sizeof header);
    std::memcpy(key.data() + 8, pem.modulus.data(), pem.modulus.size());
    return key;
}

// The result points into the given bytes, so they must outlive its use.
const rsa_public_key *as_key(const Bytes &key) { return reinterpret_cast<const rsa_public_key *>(key.data()); }

// One parsed record with the storage buffer it borrows from.
struct Parsed {
    // The bytes are moved into the member before parsing, because the record keeps pointers into
    // the buffer it was parsed from. The parse result is stored instead of asserted, since a
    // constructor cannot use ASSERT macros; tests must check status before they use rec.
    explicit Parsed(Bytes bytes) : storage(std::move(bytes)) {
        keytest::Walk walk(storage);
        status = walk.v1(rec);
    }
    // The destructor body runs before the members are destroyed, so the record is cleaned up while
    // its storage still exists.
    ~Parsed() { code_sign_cleanup_key_record(&rec); }
    // A copied record would still point into the first object's storage and would be cleaned up
    // twice.
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    Bytes storage;
    code_sign_key_record rec{};
    cs_status status = 0;
};

class KeyChecks : public keytest::DeviceTest {
protected:
    void put_storage(uint32_t type, const Bytes &bytes) const { root_.write(storage_file(type), bytes); }
};

// The table also fixes the order of the checks. Type, algorithm, key version and signature length
// are settled before the rollover storage is opened, so those failures expect no open; a wrong
// signature is found only after one.
TEST_F(KeyChecks, ParseAndVerifyChecksTypeAlgorithmVersionAndSignature) {
    const std::string fn = "code_sign_parse_and_verify_key_record: ";
    // Two rows need a calculation: expected type 0x101 matches type 1 because only its low byte
    // counts, and the 510 hex digits of the raw signature make 255 bytes, one short of 256.
    const struct {
        const char *name;
        Bytes storage;
        uint32_t expected_type;
        cs_status status;
        std::string message; // expected in the output; empty: no error class message of this check
        bool reads_rollover;
    } cases[] = {
        {"production", production_record(), 1, cs::status::kOk, "", true},
        {"special", dev_record({.key = "dev-special", .type = "special"}), 2, cs::status::kOk, "", true},
        {"expected type compared as a byte", production_record(), 0x101, cs::status::kOk, "", true},
        {"rollover record among rollover keys", dev_rollover_record(), 3, cs::status::kOk, "", false},
        {"key version Z", dev_record({.version = "Z"}), 1, cs::status::kOk, "", true},
        {"other key type", production_record(), 2, cs::status::kKeyBadType, fn + "Invalid key type (0x1). Expecting (0x2)", false},
        {"rollover record among production keys", dev_rollover_record(), 1, cs::status::kKeyBadType,
         fn + "Invalid key type (0x3). Expecting (0x1)", false},
        {"algorithm 2", dev_record({.extra = {"--algorithm", "2"}}), 1, cs::status::kKeyUnknownSignatureAlgorithm,
         fn + "Invalid Key RSA Algorithm. (0x2). Expecting (0x1)", false},
        {"lower-case key version", dev_record({.version = "a"}), 1, cs::status::kKeyBadVersion, "Invalid key rec key version 61", false},
        {"key version before A", dev_record({.version = "@"}), 1, cs::status::kKeyBadVersion, "Invalid key rec key version 40", false},
        {"key version after Z", dev_record({.version = "["}), 1, cs::status::kKeyBadVersion, "Invalid key rec key version 5b", false},
        {"a rollover key version is checked too", dev_record({.key = "dev-rollover", .type = "rollover",
                                                              .version = "a", .signer = {}}),
         3, cs::status::kKeyBadVersion, "Invalid key rec key version 61", false},
        {"signed by another key", dev_record({.signer = "dev-production-2"}), 1, cs::status::kKeyIntegrityFailure,
         "Error verifying the key signature", true},
        {"255-byte signature",
         dev_record({.signer = {}, .extra = {"--raw-signature", "hex:" + std::string(510, '7')}}), 1, cs::status::kKeyBadSignatureLength,
         "Invalid key signature length(255), Expecting (256)", false},
        {"revoked", dev_record({.extra = {"--revoked"}}), 1, cs::status::kKeyBadType,
         fn + "Failed to parse the key record (28)Invalid key type in key record", false},
        {"no record", Bytes(64, 0), 1, cs::status::kKeyRecordNotFound, "", false},
    };
    // The good rollover key is available in every row, so a row that expects no open shows that
    // the storage was left alone, not that it was absent.
    put_storage(CS_KEY_STORAGE_REVOCATION, dev_rollover_record());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the open count, which is compared per row below.
        cs_host_reset_controls();
        // The parsed record borrows from this copy, so it has to stay alive until the cleanup at
        // the end of the pass.
        Bytes storage = c.storage;
        keytest::Walk walk(storage);
        code_sign_key_record rec{};
        const DebugClasses flags(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, code_sign_parse_and_verify_key_record(&walk.cursor, &rec, c.expected_type,
                                                                  &walk.list_offset, walk.size));
        const std::string output = out.take();
        if (!c.message.empty()) {
            // A substring search is enough here because other error lines may surround the
            // expected one.
            EXPECT_NE(std::string::npos, output.find(c.message)) << output;
        }
        // Reaching the end of the list is a normal outcome for a caller that loops over records,
        // so like success it prints nothing even with the error class on.
        if (c.status == cs::status::kOk || c.status == cs::status::kKeyRecordNotFound) {
            EXPECT_EQ("", output);
        }
        // A successful rollover record also expects 0, since its signature is not checked against
        // a stored key.
        EXPECT_EQ(c.reads_rollover ? 1u : 0u, cs_host_storage_calls(CS_HOST_CALL_OPEN));
        code_sign_cleanup_key_record(&rec);
    }
}

TEST_F(KeyChecks, ParseAndVerifyWithoutARecordIsAGeneralFailure) {
    Bytes storage = production_record();
    keytest::Walk walk(storage);
    const DebugClasses flags(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_parse_and_verify_key_record(&walk.cursor, nullptr, 1, &walk.list_offset, walk.size));
    EXPECT_EQ("code_sign_parse_and_verify_key_record: Key Record argument cannot be null", out.take());
    // The null record is refused before any parsing, so the walk has not moved and the same list
    // could still be read from its start.
    EXPECT_EQ(0u, walk.list_offset);
}

TEST_F(KeyChecks, ParseAndVerifyTraceOfASignatureCheck) {
    put_storage(CS_KEY_STORAGE_REVOCATION, dev_rollover_record());
    // Type 3 takes the branch that skips verification and type 1 the one that performs it; both
    // return success, so only the trace tells them apart.
    const struct {
        uint32_t type;
        const char *trace;
    } cases[] = {{3, "Skipping key verification"}, {1, "Verifying the key signature"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        Bytes storage = c.type == 3 ? dev_rollover_record() : production_record();
        keytest::Walk walk(storage);
        code_sign_key_record rec{};
        const DebugClasses flags(CS_DEBUG_KEY);
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kOk, code_sign_parse_and_verify_key_record(&walk.cursor, &rec, c.type, &walk.list_offset, walk.size));
        EXPECT_NE(std::string::npos, out.take().find(c.trace));
        code_sign_cleanup_key_record(&rec);
    }
}

// The signature covers every byte of the record but its Signed Hash TLV: changing any other byte
// in the storage buffer after parsing fails the check, changing the TLV's header does not.
TEST_F(KeyChecks, EveryByteOutsideTheSignedHashIsCovered) {
    put_storage(CS_KEY_STORAGE_REVOCATION, dev_rollover_record());
    Parsed parsed(production_record());
    ASSERT_EQ(cs::status::kOk, parsed.status);
    // A passing check on the unmodified record first, so that a later failure can be put down to
    // the changed byte.
    ASSERT_EQ(cs::status::kOk, cs_verify_key_signature(&parsed.rec));
    // size1 is the length of the signed part before the Signed Hash TLV, counted from ptr1, and so
    // also the offset at which the TLV starts.
    const size_t tlv_start = parsed.rec.size1;
    // ptr2 marks the second signed part, which begins right after the TLV.
    const auto tlv_end = static_cast<size_t>(parsed.rec.ptr2 - parsed.rec.ptr1);
    // The TLV is a 3-byte header followed by the 256-byte signature.
    ASSERT_EQ(tlv_start + 3 + 256, tlv_end);
    // The second part runs to the end of the storage, so the two parts and the TLV between them
    // account for each byte of the record.
    ASSERT_EQ(parsed.storage.size(), tlv_end + parsed.rec.size2);
    for (size_t i = 0; i < parsed.storage.size(); ++i) {
        // Bytes before the TLV and from its end onwards are hashed. The three header bytes are
        // not, and flipping one must leave the result at success.
        const bool covered = i < tlv_start || i >= tlv_end;
        if (!covered && i >= tlv_start + 3) {
            continue; // the signature value itself was copied out by the parser
        }
        SCOPED_TRACE(i);
        // One flipped bit is enough to change the hash. The same XOR afterwards restores the byte,
        // so each pass differs from the signed record in one place only.
        parsed.storage[i] ^= 0x01;
        // The verification reads the hashed parts through the record's pointers, so a change in
        // the storage takes effect without parsing again.
        EXPECT_EQ(covered ? 35u : 0u, cs_verify_key_signature(&parsed.rec));
        parsed.storage[i] ^= 0x01;
    }
    // Passes only if each flip was undone; otherwise the results inside the loop could have come
    // from an earlier change.
    EXPECT_EQ(cs::status::kOk, cs_verify_key_signature(&parsed.rec));
}

TEST_F(KeyChecks, ASignatureOfTheWrongLengthFailsBeforeAnyStorageIsRead) {
    put_storage(CS_KEY_STORAGE_REVOCATION, dev_rollover_record());
    Parsed parsed(production_record());
    ASSERT_EQ(cs::status::kOk, parsed.status);
    // 255 and 257 lie on either side of the one accepted length, 256, and 0 stands for an empty
    // signature.
    for (uint16_t length : {0, 255, 257}) {
        SCOPED_TRACE(length);
        cs_host_reset_controls();
        // Only the length field of an already parsed record changes; the signature bytes stay as
        // they were, so the length alone causes the failure.
        parsed.rec.key_signature_size = length;
        const DebugClasses flags(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(cs::status::kKeyBadSignatureLength, cs_verify_key_signature(&parsed.rec));
        EXPECT_EQ("\nInvalid key signature length(" + std::to_string(length) + "), Expecting (256)", out.take());
        // The rollover storage holds a usable key, so a count of 0 shows that the length check
        // comes first.
        EXPECT_EQ(0u, cs_host_storage_calls(CS_HOST_CALL_OPEN));
    }
    EXPECT_EQ(cs::status::kGeneralFailure, cs_verify_key_signature(nullptr));
}

// The secondary key is a fallback for a signature that does not verify, not for a primary that
// cannot be read. An unreadable primary ends the check after one open even when support is
// announced and the secondary would verify.
TEST_F(KeyChecks, SecondaryRolloverKeyIsTriedOnlyWhenThePrimaryFailsAndThePlatformSupportsIt) {
    const Bytes rollover = dev_rollover_record();
    // A version-1 rollover storage may hold a production record: a valid anchor of another key.
    const Bytes other = dev_record({.key = "dev-production-2", .product = "CS DEV PROD 2"});
    const std::string primary_missing = "\nError getting rollover key from the platform";
    const std::string secondary_missing =
        "\nError getting secondary rollover                           key from the platform";
    // A missing support file and the value 0 both mean no fallback, while 1 and 2 both enable it.
    // The opens column shows how far a row got: 1 for the primary alone, 2 when the secondary was
    // tried as well.
    const struct {
        const char *name;
        std::optional<Bytes> primary;
        const char *supported; // platform/sec-rollover-supported, or none
        std::optional<Bytes> secondary;
        cs_status status;
        unsigned opens;
        std::string message; // the last error line
    } cases[] = {
        {"primary verifies", rollover, "1", other, cs::status::kOk, 1, ""},
        {"primary fails, no secondary support", other, nullptr, rollover, cs::status::kKeyIntegrityFailure, 1, ""},
        {"primary fails, support says 0", other, "0", rollover, cs::status::kKeyIntegrityFailure, 1, ""},
        {"primary fails, secondary verifies", other, "1", rollover, cs::status::kOk, 2, ""},
        {"primary fails, support says 2", other, "2", rollover, cs::status::kOk, 2, ""},
        {"both fail", other, "1", other, cs::status::kKeyIntegrityFailure, 2, ""},
        {"primary fails, secondary unreadable", other, "1", std::nullopt, cs::status::kRolloverKeyError, 2, secondary_missing},
        {"secondary of the wrong type", other, "1", dev_record({.key = "dev-special", .type = "special"}), cs::status::kRolloverKeyError, 2,
         secondary_missing},
        {"primary unreadable", std::nullopt, "1", rollover, cs::status::kRolloverKeyError, 1, primary_missing},
        {"primary of the wrong type", dev_record({.key = "dev-special", .type = "special"}), "1", rollover, cs::status::kRolloverKeyError, 1,
         primary_missing},
    };
    // Parsed once for the whole table: a verification leaves the record usable for the next one,
    // whether it passed or failed.
    Parsed parsed(production_record());
    ASSERT_EQ(cs::status::kOk, parsed.status);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row keeps a storage or support file of one row from reaching the
        // next.
        cstest::DeviceRoot root;
        cs_host_reset_controls();
        if (c.primary) root.write(storage_file(CS_KEY_STORAGE_REVOCATION), *c.primary);
        if (c.secondary) root.write(storage_file(CS_KEY_STORAGE_SEC_ROLLOVER), *c.secondary);
        if (c.supported) root.write("platform/sec-rollover-supported", std::string(c.supported));
        const DebugClasses flags(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, cs_verify_key_signature(&parsed.rec));
        const std::string output = out.take();
        // A signature mismatch prints nothing at this level, even with the error class on; the
        // line about verifying the key signature seen in the parse-and-verify test is added by
        // that caller.
        if (c.message.empty()) {
            EXPECT_EQ("", output);
        } else {
            // Only the ending is compared, because the failed fetch of the key may print lines of
            // its own first.
            EXPECT_TRUE(output.ends_with(c.message)) << output;
        }
        EXPECT_EQ(c.opens, cs_host_storage_calls(CS_HOST_CALL_OPEN));
        // Storage handles must be closed on the failing paths as well as on success.
        EXPECT_EQ(0, cs_host_open_storage_handles());
    }
}

// Here the key is passed in directly, so no storage has to be prepared and the hash and signature
// steps are tested apart from the key fetch.
TEST_F(KeyChecks, VerifyWithOneKeyHashesTheSignedPartsAndChecksTheSignature) {
    Parsed parsed(production_record());
    ASSERT_EQ(cs::status::kOk, parsed.status);
    const Bytes rollover = rsa_key_of("dev-rollover");
    const Bytes production = rsa_key_of("dev-production-1");

    // The digest printed is SHA-512 over the record without its Signed Hash TLV.
    Bytes signed_parts(parsed.storage.begin(), parsed.storage.begin() + parsed.rec.size1);
    // ptr2 points into parsed.storage, so subtracting the buffer's start turns it into an offset
    // for the iterator.
    const auto part2 = parsed.storage.begin() + (parsed.rec.ptr2 - parsed.storage.data());
    signed_parts.insert(signed_parts.end(), part2, part2 + parsed.rec.size2);
    std::string hash_text;
    const Bytes digest = keytest::sha512(signed_parts);
    for (size_t i = 0; i < digest.size(); ++i) {
        // Two hex digits and the terminating null.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        hash_text += hex;
        // A line break and 22 spaces follow each group of 16 bytes. The 64-byte digest gives four
        // groups, so the break also comes after the last one, at i = 63, and the verdict's own
        // newline follows that indent.
        if (i % 16 == 15) hash_text += "\n" + std::string(22, ' ');
    }

    const struct {
        const char *name;
        // The rows refer to the keys above instead of copying them, so both keys must outlive the
        // table.
        const Bytes &key;
        cs_status status;
        const char *verdict;
    } cases[] = {
        {"the signer", rollover, cs::status::kOk, "\nkey signature verification passed"},
        {"another key", production, cs::status::kKeyIntegrityFailure, "\nkey signature verification failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DebugClasses flags(CS_DEBUG_KEY);
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, cs_verify_key_signature_with_key(&parsed.rec, as_key(c.key)));
        // The digest is the same for both keys, since it depends on the record alone; just the
        // verdict line differs.
        EXPECT_EQ("\nHash for the key is" + hash_text + c.verdict, out.take());
    }
    EXPECT_EQ(cs::status::kGeneralFailure, cs_verify_key_signature_with_key(nullptr, as_key(rollover)));
    EXPECT_EQ(cs::status::kGeneralFailure, cs_verify_key_signature_with_key(&parsed.rec, nullptr));
}

class RolloverKey : public keytest::DeviceTest {};

// Only the first record of a rollover storage counts; of version 1 it may be a production or a
// rollover key.
TEST_F(RolloverKey, FetchTakesTheFirstRecordOfAVersion1Storage) {
    const Bytes rollover = dev_rollover_record();
    const Bytes production = dev_record({.key = "dev-production-2", .product = "CS DEV PROD 2"});
    const Bytes special = dev_record({.key = "dev-special", .type = "special"});
    // A usable record further on does not rescue a bad first one: special followed by rollover
    // fails on the type. The 3-byte exponent row expects the same key bytes as the ordinary one,
    // because the exponent is returned as a 32-bit number whatever its width in the record.
    const struct {
        const char *name;
        std::optional<Bytes> storage;
        int primary;
        cs_status status;
        const char *key;
        std::string message;
    } cases[] = {
        {"rollover record", rollover, 1, cs::status::kOk, "dev-rollover", ""},
        {"production record", production, 1, cs::status::kOk, "dev-production-2", ""},
        {"3-byte exponent",
         dev_record({.key = "dev-rollover", .type = "rollover", .signer = {}, .extra = {"--exponent-size", "3"}}), 1,
         cs::status::kOk, "dev-rollover", ""},
        {"rollover then production", keytest::concat({rollover, production}), 1, cs::status::kOk, "dev-rollover", ""},
        {"production then rollover", keytest::concat({production, rollover}), 1, cs::status::kOk, "dev-production-2", ""},
        {"special then rollover", keytest::concat({special, rollover}), 1, cs::status::kKeyBadType, nullptr,
         "\nInvalid key type (0x2). Expecting (0x3)"},
        {"algorithm 2",
         dev_record({.key = "dev-rollover", .type = "rollover", .signer = {}, .extra = {"--algorithm", "2"}}), 1, cs::status::kKeyUnknownSignatureAlgorithm,
         nullptr, "\nInvalid Key RSA Algorithm. (0x2). Expecting (0x1)"},
        {"revoked rollover record",
         dev_record({.key = "dev-rollover", .type = "rollover", .signer = {}, .extra = {"--revoked"}}), 1, cs::status::kKeyBadType,
         nullptr, ""},
        {"no record", Bytes(300, 0), 1, cs::status::kKeyRecordNotFound, nullptr, ""},
        {"no storage", std::nullopt, 1, cs::status::kInvalidKeyStorageHandle, nullptr, "\nUnable to get platform rollover key record buffer"},
        {"secondary storage", rollover, 0, cs::status::kOk, "dev-rollover", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cstest::DeviceRoot root;
        // A nonzero primary argument selects the revocation storage, 0 the secondary rollover
        // storage. The file is written only for the selected type, so a fetch from the other one
        // would find nothing.
        const uint32_t type = c.primary != 0 ? CS_KEY_STORAGE_REVOCATION : CS_KEY_STORAGE_SEC_ROLLOVER;
        if (c.storage) root.write(storage_file(type), *c.storage);
        // Gives key a non-null starting value, so the null check on failure shows that the fetch
        // cleared it.
        alignas(rsa_public_key) static uint8_t stale[8];
        rsa_public_key *key = reinterpret_cast<rsa_public_key *>(stale);
        const DebugClasses flags(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, cs_get_rollover_public_key(&key, c.primary));
        const std::string output = out.take();
        // An empty message leaves the output unchecked in this test; the revoked row, for one,
        // states only its status.
        if (!c.message.empty()) {
            EXPECT_TRUE(output.ends_with(c.message)) << output;
        }
        // On failure key could still be the static stale buffer, which must not be handed to an
        // owner that frees it.
        const Buffer owned(reinterpret_cast<uint8_t *>(c.status == cs::status::kOk ? key : nullptr));
        if (c.status != cs::status::kOk) {
            EXPECT_EQ(nullptr, key);
            continue;
        }
        const Bytes expected = rsa_key_of(c.key);
        // Stops the test on a wrong length, because the next line reads 8 + modulus_len bytes from
        // the allocation.
        ASSERT_EQ(256u, key->modulus_len);
        EXPECT_EQ(expected, Bytes(owned.get(), owned.get() + 8 + key->modulus_len));
    }
}

// A version-1 record read by the version-2 parser fails wherever its first 0xBE or 0xCE byte lies.
constexpr cs_status kAnyFailure = 0xFFFFFFFFu;

// Under the Sorrel source the root key is a version-2 record, and only a rollover key is one.
TEST_F(RolloverKey, FetchUnderTheSorrelSourceTakesAVersion2RolloverRecord) {
    // The production row holds the rollover key's own material under another type, so it is the
    // record's type that decides. The LDWM row has the right type and therefore gets as far as the
    // algorithm check.
    const struct {
        const char *name;
        std::optional<Bytes> rootkey;
        cs_status status;
        std::string message;
    } cases[] = {
        {"rollover", keytest::dev_record_v2("dev-rollover", "rollover"), cs::status::kOk, ""},
        {"rollover, then another", keytest::concat({keytest::dev_record_v2("dev-rollover", "rollover"),
                                                    keytest::dev_record_v2("dev-production-1", "rollover")}),
         cs::status::kOk, ""},
        {"production", keytest::dev_record_v2("dev-rollover", "production"), cs::status::kKeyBadType,
         "\nInvalid key type (0x1). Expecting (0x3)"},
        {"LDWM key",
         keytest::cs_sign_key_record({"--format", "v2", "--ldwm-public", std::string(112, 'a'), "--type",
                                      "rollover", "--key-id", "9", "--product", "LDWM ROOT"}),
         cs::status::kKeyUnknownSignatureAlgorithm, "\nInvalid Key RSA Algorithm. (0x3). Expecting (0x1)"},
        {"version-1 record", dev_rollover_record(), kAnyFailure, ""},
        {"no root key file", std::nullopt, cs::status::kKeyRecordNotFound, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cstest::DeviceRoot root;
        // The directory alone selects the Sorrel source. Without a rootkey file the fetch reports
        // that no record was found and does not fall back to the platform storage.
        cstest::make_dirs(root.path() + "/platform/sorrel");
        if (c.rootkey) root.write("platform/sorrel/rootkey", *c.rootkey);
        // A platform storage 1 would hold a good version-1 key: it must not be read.
        root.write(storage_file(CS_KEY_STORAGE_REVOCATION), dev_rollover_record());
        cs_host_reset_controls();
        rsa_public_key *key = nullptr;
        const DebugClasses flags(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        const cs_status status = cs_get_rollover_public_key(&key, 1);
        const std::string output = out.take();
        // This row accepts any failure status, but success is still an error.
        if (c.status == kAnyFailure) {
            EXPECT_NE(cs::status::kOk, status);
        } else {
            EXPECT_EQ(c.status, status);
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(output.ends_with(c.message)) << output;
        }
        // Holds for the failing rows too: the good key in storage 1 is never used as a substitute.
        EXPECT_EQ(0u, cs_host_storage_calls(CS_HOST_CALL_OPEN));
        // key started as null, so it can be given to its owner before the status is looked at.
        const Buffer owned(reinterpret_cast<uint8_t *>(key));
        if (status != cs::status::kOk) {
            EXPECT_EQ(nullptr, key);
            continue;
        }
        // For the root key file with two records this also shows that the first one was taken,
        // since the second holds dev-production-1.
        EXPECT_EQ(rsa_key_of("dev-rollover"), Bytes(owned.get(), owned.get() + 8 + key->modulus_len));
    }
}

TEST_F(RolloverKey, KeyClassTraceShowsTheBufferSizeAndTheRolloverRecord) {
    const Bytes rollover = dev_rollover_record();
    root_.write(storage_file(CS_KEY_STORAGE_REVOCATION), rollover);
    rsa_public_key *key = nullptr;
    const DebugClasses flags(CS_DEBUG_KEY);
    cstest::StdoutCapture out;
    ASSERT_EQ(cs::status::kOk, cs_get_rollover_public_key(&key, 1));
    const std::string output = out.take();
    // The caller owns the key and releases it with free. Doing so before the assertions avoids a
    // leak when one of them ends the test early.
    std::free(key);
    // The size is that of the whole storage buffer, and the line ends in a space before its
    // newline.
    const std::string size_line = "\nrollover key buffer size: " + std::to_string(rollover.size()) + " \n";
    const size_t size_at = output.find(size_line);
    const size_t dump_at = output.find("\nRollover Key\n##################################\n       KEY RECORD INFO");
    ASSERT_NE(std::string::npos, size_at) << output;
    ASSERT_NE(std::string::npos, dump_at) << output;
    // The buffer size is printed before the record dump.
    EXPECT_LT(size_at, dump_at);
}

TEST_F(RolloverKey, EveryAllocationFailureIsReportedAndReleasesEverything) {
    root_.write(storage_file(CS_KEY_STORAGE_REVOCATION), dev_rollover_record());
    rsa_public_key *key = nullptr;
    // 0 lets every allocation succeed and restarts the counter, so allocations() below gives the
    // number made by one successful fetch.
    cs::test::fail_allocation(0);
    ASSERT_EQ(cs::status::kOk, cs_get_rollover_public_key(&key, 1));
    std::free(key);
    const unsigned allocations = cs::test::allocations();
    // At least the storage copy and the returned key must be allocated. A smaller count would mean
    // that the loop hardly tests anything.
    ASSERT_GE(allocations, 2u);
    // Fails the first allocation, then the second and so on, so each allocation of the successful
    // run is the failing one once.
    for (unsigned n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(n);
        cs::test::fail_allocation(n);
        key = nullptr;
        const cs_status status = cs_get_rollover_public_key(&key, 1);
        EXPECT_NE(cs::status::kOk, status);
        EXPECT_EQ(nullptr, key);
        // Failures between the first and the last allocation need only give some error status, as
        // the steps there may report them in their own way.
        if (n == 1 || n == allocations) {
            EXPECT_EQ(cs::status::kNoMemory, status); // the storage copy, then the key itself
        }
        // The fetch must close the platform storage on whichever path the failed allocation sends
        // it.
        EXPECT_EQ(0, cs_host_open_storage_handles());
    }
    // Failure injection is switched off first, so the general failure below can only come from the
    // null argument.
    cs::test::fail_allocation(0);
    EXPECT_EQ(cs::status::kGeneralFailure, cs_get_rollover_public_key(nullptr, 1));
}

} // namespace
