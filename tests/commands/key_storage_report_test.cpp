// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "keys/key_record_builder.hpp"
#include "support/test_support.hpp"

#include <cstdio>
#include <string>

namespace {

using keytest::Bytes;
using keytest::V1Fields;
using keytest::V2Fields;

// Types 0, 1 and 2 are the storages that the report labels Primary, Revocation and Backup.
std::string storage_file(uint32_t type) { return "platform/keystore/" + std::to_string(type); }

// The order of the parts is the order in the storage, and so the order in which the report numbers
// the keys.
Bytes records(std::initializer_list<Bytes> parts) { return keytest::concat(parts); }

Bytes v1(const V1Fields &f = {}) { return keytest::v1_record(f).pad_to_8().build(); }

Bytes v2(const V2Fields &f = {}) { return keytest::v2_record(f).pad_to_8().build(); }

// At least two digits: 0x0a gives "0a". A 32-bit value needs at most eight digits and the
// terminator, so 16 characters are enough.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x", value);
    return text;
}

// Rows of 16 bytes, each row after a line break and a tab, a colon after every byte but the last.
std::string dump(const Bytes &bytes) {
    std::string out;
    // For 17 bytes, index 0 and index 16 each open a row. Byte 15 still gets its colon, so the
    // first row ends in one, and only byte 16 goes without. Empty input gives an empty string.
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) out += "\n\t";
        out += hex(bytes[i]);
        if (i + 1 < bytes.size()) out += ":";
    }
    return out;
}

// The underline is as long as the title, so it grows with the number: 25 dashes for key 1, 26 for
// key 10.
std::string title(unsigned n) {
    const std::string t = "Public Key #" + std::to_string(n) + " Information";
    return "\n" + t + "\n" + std::string(t.size(), '-') + "\n";
}

// The block of a version-1 record with every tag present.
std::string v1_block(unsigned n, const std::string &type, const std::string &storage, const V1Fields &f = {}) {
    // The algorithm and the exponent value are fixed text, so this fits only RSA records whose
    // exponent is 65537 (hex 10001); just the exponent's size comes from the fields. The block
    // ends with one line break, and callers add the one that closes the whole report.
    return title(n) + "Key Type                  : " + type + "  (" + storage + ")" +
           "\nPublic Key Algorithm : RSA" + "\nModulus (" + std::to_string(f.modulus.size()) + " bytes)   :" +
           dump(f.modulus) + "\nExponent (" + std::to_string(f.exponent.size()) + " bytes)   : 10001" +
           "\nKey Version          : " + std::string(1, static_cast<char>(f.key_version)) +
           "\nProduct Name         : " + f.product_name + "\n";
}

// The capture has to start before the command runs, since the command prints its report to
// standard output and returns no text.
std::string run() {
    cstest::StdoutCapture capture;
    code_sign_show_software_authenticity_keys_command();
    return capture.take();
}

// Different seeds give the keys different moduli, so a block printed with another key's modulus
// fails the comparison. Fields not set here keep their defaults.
V1Fields v1_fields(uint8_t key_type, uint8_t seed, const std::string &product) {
    V1Fields f;
    f.key_type = key_type;
    f.modulus = keytest::filler(256, seed);
    f.product_name = product;
    return f;
}

// Three keys in the primary storage, a revocation storage of zeros and an unreadable backup: the
// summary complains about the rollover keys and says nothing of the backup.
TEST(KeyStorageReport, StoragesLikeTheBuiltInImages) {
    cstest::DeviceRoot root;
    const V1Fields production = v1_fields(1, 11, "Production Key 1");
    const V1Fields special = v1_fields(2, 12, "Special Key");
    const V1Fields production2 = v1_fields(1, 13, "Production Key 2");
    root.write(storage_file(0), records({v1(production), v1(special), v1(production2)}));
    // 300 zero bytes can be read but hold no record, which makes this storage empty rather than
    // unreadable.
    root.write(storage_file(1), Bytes(300, 0));
    root.write(storage_file(2), Bytes{}); // size 0: cannot be read
    EXPECT_EQ(v1_block(1, "Production", "Primary", production) + v1_block(2, "Special", "Primary", special) +
                  v1_block(3, "Production", "Primary", production2) + "\n%Error : No valid Rollover keys found\n",
              run());
}

// The expected text is written out in full instead of coming from the helpers, so a mistake shared
// by the helpers and the report would show here.
TEST(KeyStorageReport, OneSmallBlockByteForByte) {
    cstest::DeviceRoot root;
    V1Fields f;
    // 17 bytes is one more than a row holds, so the dump has to wrap. The leading 0x00 must be
    // printed and counted.
    f.modulus = Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                      0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xa0};
    // The exponent is shown as one number without its leading zero digit: 01 00 01 becomes 10001.
    f.exponent = {0x01, 0x00, 0x01};
    f.key_version = 'Q';
    f.product_name = "Tiny";
    root.write(storage_file(0), v1(f));
    EXPECT_EQ("\nPublic Key #1 Information\n"
              "-------------------------\n"
              "Key Type                  : Production  (Primary)"
              "\nPublic Key Algorithm : RSA"
              "\nModulus (17 bytes)   :"
              "\n\t00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:"
              "\n\ta0"
              "\nExponent (3 bytes)   : 10001"
              "\nKey Version          : Q"
              "\nProduct Name         : Tiny"
              "\n"
              "\n", // the revocation and backup storages cannot be read: no summary line
              run());
}

// Each case changes a default record in one field and looks for the resulting line. The expected
// fragments include the line break that follows, so extra text at the end of a line fails too.
TEST(KeyStorageReport, FieldTexts) {
    struct Case {
        const char *name;
        V1Fields fields;
        std::string line;
    };
    // Starts from fresh default fields on each call, so one row's edit can't carry over into
    // another.
    const auto with = [](auto edit) {
        V1Fields f;
        edit(f);
        return f;
    };
    // Unknown values are shown in hex, as with '7', which is 0x37. An empty modulus reports 0
    // bytes yet still dumps one 00. The exponent 0, 0, 0, 3 prints as 03, because a number is
    // padded to two digits, not to the size of the field.
    const Case cases[] = {
        {"key version '7'", with([](V1Fields &f) { f.key_version = '7'; }),
         "\nKey Version          : Unknown key version (0x37)\n"},
        {"lower-case key version", with([](V1Fields &f) { f.key_version = 'z'; }), "\nKey Version          : z\n"},
        {"empty product name", with([](V1Fields &f) { f.product_name.clear(); }), "\nProduct Name         : \n"},
        {"key type above 3", with([](V1Fields &f) { f.key_type = 5; }),
         "Key Type                  : Unknown Key type (0x5)  (Primary)\n"},
        {"rollover key", with([](V1Fields &f) { f.key_type = 3; }), "Key Type                  : Rollover  (Primary)\n"},
        {"LDWM algorithm", with([](V1Fields &f) { f.sig_algo = 3; }), "\nPublic Key Algorithm : LDWM\n"},
        {"unknown algorithm", with([](V1Fields &f) { f.sig_algo = 2; }),
         "\nPublic Key Algorithm : Unknown algorithm (0x2)\n"},
        {"one-byte modulus", with([](V1Fields &f) { f.modulus = {0x7f}; }), "\nModulus (1 bytes)   :\n\t7f\n"},
        {"empty modulus shows its terminator", with([](V1Fields &f) { f.modulus.clear(); }),
         "\nModulus (0 bytes)   :\n\t00\n"},
        {"two-byte modulus", with([](V1Fields &f) { f.modulus = {0xab, 0xcd}; }), "\nModulus (2 bytes)   :\n\tab:cd\n"},
        {"exponent 3", with([](V1Fields &f) { f.exponent = {0, 0, 0, 3}; }), "\nExponent (4 bytes)   : 03\n"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        root.write(storage_file(0), v1(c.fields));
        const std::string out = run();
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << "\n" << out;
    }
}

TEST(KeyStorageReport, RecordsWithMissingTagsShowNotPresent) {
    cstest::DeviceRoot root;
    // No Product Name tag: the record parses with missing tags and still gets its block.
    keytest::RecordBuilder unnamed = keytest::RecordBuilder::v1();
    const V1Fields f;
    // Tag 7 is left out on purpose. The length 266 given for tag 3 covers tags 4 and 5: 256
    // modulus bytes and 4 exponent bytes, plus 6 for their two headers.
    unnamed.tlv(1, {1}).tlv(2, {1}).header(3, 266).tlv(4, f.modulus).tlv(5, f.exponent).tlv(6, {'B'});
    // The signature is optional, so this dereference relies on default fields having one.
    unnamed.tlv(8, *f.signature);
    // No tags at all.
    keytest::RecordBuilder empty = keytest::RecordBuilder::v1();
    root.write(storage_file(0), records({unnamed.build(), empty.build()}));
    // Without a key type the storage name in brackets disappears as well. A missing modulus reads
    // "Not present" straight after the colon, unlike the present but empty one in FieldTexts,
    // which dumps 00. The last two line breaks end the second block and the report.
    EXPECT_EQ(title(1) + "Key Type                  : Production  (Primary)" + "\nPublic Key Algorithm : RSA" +
                  "\nModulus (256 bytes)   :" + dump(f.modulus) + "\nExponent (4 bytes)   : 10001" +
                  "\nKey Version          : B" + "\nProduct Name         : Not present\n" + title(2) +
                  "Key Type                  : Not present"
                  "\nPublic Key Algorithm : Not present"
                  "\nModulus (0 bytes)   :Not present"
                  "\nExponent (0 bytes)   : Not present"
                  "\nKey Version          : Not present"
                  "\nProduct Name         : Not present"
                  "\n\n",
              run());
}

TEST(KeyStorageReport, SummaryLine) {
    // kNoKeys is a readable file without a valid record; kUnreadable means that no file is written
    // at all.
    enum Content { kKeys, kNoKeys, kUnreadable };
    struct Case {
        const char *name;
        Content primary, revocation, backup;
        std::string summary;
    };
    // At most one message is printed. Missing production or special keys take precedence over
    // missing rollover keys: with backup and revocation both empty, only the backup is named. An
    // unreadable storage isn't called empty, so an empty primary beside an unreadable backup names
    // the primary alone.
    const Case cases[] = {
        {"all empty", kNoKeys, kNoKeys, kNoKeys, "%Error : No valid keys found\n"},
        {"primary and backup empty", kNoKeys, kKeys, kNoKeys, "%Error : No valid Production or Special keys found\n"},
        {"primary empty", kNoKeys, kKeys, kKeys,
         "%Error : No valid Production or Special keys found in primary key storage\n"},
        {"primary empty, backup unreadable", kNoKeys, kNoKeys, kUnreadable,
         "%Error : No valid Production or Special keys found in primary key storage\n"},
        {"backup empty", kKeys, kNoKeys, kNoKeys,
         "%Error : No valid Production or Special keys found in backup key storage\n"},
        {"revocation empty", kKeys, kNoKeys, kKeys, "%Error : No valid Rollover keys found\n"},
        {"every storage has keys", kKeys, kKeys, kKeys, ""},
        {"nothing readable", kUnreadable, kUnreadable, kUnreadable, ""},
    };
    // A record whose end magic is missing never parses.
    const Bytes broken = keytest::v1_record().end_magic(0x12345678).build();
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        // The position in this array is the storage type used by the loop below, so the order must
        // stay primary, revocation, backup.
        const Content contents[] = {c.primary, c.revocation, c.backup};
        unsigned keys = 0;
        for (uint32_t t = 0; t < 3; ++t) {
            if (contents[t] == kKeys) {
                V1Fields f;
                // Key type 3 is a rollover key, which belongs in the revocation storage; the other
                // two get production keys.
                f.key_type = t == 1 ? 3 : 1;
                root.write(storage_file(t), v1(f));
                ++keys;
            } else if (contents[t] == kNoKeys) {
                // Covers both ways of being empty: zeros without any record, and a record that
                // fails to parse.
                root.write(storage_file(t), t == 1 ? Bytes(300, 0) : broken);
            }
        }
        const std::string out = run();
        EXPECT_TRUE(out.ends_with("\n" + c.summary)) << c.name << "\n" << out;
        if (keys == 0) {
            // With no keys the output is exactly one line break and the summary, so stray text is
            // caught as well.
            EXPECT_EQ("\n" + c.summary, out) << c.name;
        } else {
            // Fixes the number of blocks: with keys in all three storages, title 3 must appear and
            // title 4 must not.
            EXPECT_NE(std::string::npos, out.find(title(keys))) << c.name;
            EXPECT_EQ(std::string::npos, out.find(title(keys + 1))) << c.name;
        }
    }
}

TEST(KeyStorageReport, NumberingContinuesAcrossStorages) {
    cstest::DeviceRoot root;
    const V1Fields a = v1_fields(1, 21, "Primary A");
    const V1Fields b = v1_fields(2, 22, "Primary B");
    V1Fields rollover = v1_fields(3, 23, "Rollover");
    // The report doesn't show signatures, so a rollover record without one gets the same kind of
    // block.
    rollover.signature.reset();
    const V1Fields backup = v1_fields(1, 24, "Backup A");
    // A record that fails to parse between the primary keys is skipped, not numbered.
    root.write(storage_file(0), records({v1(a), keytest::v1_record().end_magic(0).build(), v1(b)}));
    root.write(storage_file(1), v1(rollover));
    root.write(storage_file(2), v1(backup));
    // The broken record takes no number, so the second good primary key is 2, the rollover key 3
    // and the backup key 4. All three storages have keys, so only the closing line break follows.
    EXPECT_EQ(v1_block(1, "Production", "Primary", a) + v1_block(2, "Special", "Primary", b) +
                  v1_block(3, "Rollover", "Revocation", rollover) + v1_block(4, "Production", "Backup", backup) +
                  "\n",
              run());
}

TEST(KeyStorageReport, ShowCommandDebugLines) {
    cstest::DeviceRoot root;
    V1Fields odd;
    odd.sig_algo = 2;
    const Bytes good = v1(odd);
    const Bytes broken = keytest::v1_record().end_magic(0x12345678).build();
    // The broken record comes first, so its parse error has to appear before the block, and the
    // good key must still be number 1.
    root.write(storage_file(0), records({broken, good}));
    root.write(storage_file(1), Bytes(300, 0));
    // storage 2 has no file: it cannot be opened
    const keytest::DebugClasses debug(CS_DEBUG_SHOW_CMD);
    const std::string out = run();
    const std::string size_line = "\n%Debug : show authen keys command( ) platform buffer size : ";
    // v1_block() always writes RSA, so that line is replaced by the unknown algorithm and the
    // debug error that follows it.
    std::string block = v1_block(1, "Production", "Primary", odd);
    const std::string rsa = "\nPublic Key Algorithm : RSA";
    block.replace(block.find(rsa), rsa.size(),
                  "\nPublic Key Algorithm : Unknown algorithm (0x2)"
                  "\n%Error: code_sign_show_software_authenticity_keys_command( ) Invalid Signature algorithm : "
                  "0x2,expecting : 0x1");
    // The size for Primary counts both records, the broken one included. Backup can't be
    // retrieved, so it gets an error instead of a size line. Image and Secondary Rollover report 0
    // bytes and don't affect the summary.
    EXPECT_EQ(size_line + std::to_string(broken.size() + good.size()) + " for Primary\n" +
                  "\n%Error : Unable to parse key record (Invalid length in key record)" + block + size_line +
                  "300 for Revocation\n" + "Reached End of key storage" +
                  "\n%Error : Unable to retrieve the platform key record buffer (Invalid key storage handle) for "
                  "Backup" +
                  size_line + "0 for Image\n" + size_line + "0 for Secondary Rollover\n" +
                  "\n%Error : No valid Rollover keys found\n",
              out);
}

TEST(KeyStorageReport, HardwareAnchoredVersion2Keys) {
    cstest::DeviceRoot root;
    const V2Fields rsa;
    V2Fields ldwm;
    // An LDWM key has no exponent: the report must label its 64 bytes "Public Key Value" and leave
    // out the exponent line.
    ldwm.key_algo = 3;
    ldwm.public_key = keytest::filler(64, 9);
    ldwm.exponent.clear();
    ldwm.product_name = "LDWM Key";
    V2Fields rollover;
    rollover.record_tag = KEY_RECORD_V2_TAG;
    rollover.key_type = 3;
    rollover.key_version = 'B';
    rollover.product_name = "Root";
    rollover.signature.reset();
    // Records from the whitelist file are reported as Primary and those from the rootkey file as
    // Revocation.
    root.write("platform/sorrel/whitelist", records({v2(rsa), v2(ldwm)}));
    root.write("platform/sorrel/rootkey", v2(rollover));
    // The platform storages are not read with the hardware source.
    root.write(storage_file(0), v1());
    // Version 2 blocks differ from v1_block() in spacing: the key type line ends in a space and is
    // followed by an empty line, so the text is assembled here.
    const std::string expected =
        title(1) + "Key Type                  : Production  (Primary) \n" + "\nPublic Key Algorithm : RSA" +
        "\nModulus (256 bytes)   :" + dump(rsa.public_key) + "\nExponent (4 bytes)   : 10001" +
        "\nKey Version          : A" + "\nProduct Name         : Development Sorrel Key\n" + title(2) +
        "Key Type                  : Production  (Primary) \n" + "\nPublic Key Algorithm : LDWM" +
        "\nPublic Key Value (64 bytes)   :" + dump(ldwm.public_key) + "\nKey Version          : A" +
        "\nProduct Name         : LDWM Key\n" + title(3) + "Key Type                  : Rollover  (Revocation) \n" +
        "\nPublic Key Algorithm : RSA" + "\nModulus (256 bytes)   :" + dump(rollover.public_key) +
        "\nExponent (4 bytes)   : 10001" + "\nKey Version          : B" + "\nProduct Name         : Root\n" +
        "\n"; // the backup storage is empty with this source, and that is not reported
    EXPECT_EQ(expected, run());

    // Turned on only after the exact comparison, because the extra lines would break it. The loop
    // then expects a line for each of the storages 0 to 4, including those without keys.
    const keytest::DebugClasses debug(CS_DEBUG_VERBOSE);
    const std::string verbose = run();
    EXPECT_NE(std::string::npos, verbose.find("show authen keys command(): VERSION 2 Sorrel Keys\n"));
    for (int t = 0; t < 5; ++t)
        EXPECT_NE(std::string::npos, verbose.find("\nGetting key record buffer for storage " + std::to_string(t) + "\n"));
}

TEST(KeyStorageReport, Version2FieldTexts) {
    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(V2Fields &);
        std::string text;
    };
    // An unknown algorithm keeps the "Modulus" label even with the exponent removed; the "Public
    // Key Value" label belongs to LDWM.
    const Case cases[] = {
        {"key type above 3", [](V2Fields &f) { f.key_type = 6; },
         "Key Type                  : Unknown Key type (0x6) \n  (Primary) \n\nPublic Key Algorithm"},
        {"unknown algorithm", [](V2Fields &f) { f.key_algo = 2; f.exponent.clear(); },
         "\nPublic Key Algorithm : Unknown algorithm (0x2) \n\nModulus (256 bytes)   :"},
        {"key version '7'", [](V2Fields &f) { f.key_version = '7'; },
         "\nKey Version          : Unknown key version (0x37)\n"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        V2Fields f;
        c.edit(f);
        root.write("platform/sorrel/whitelist", v2(f));
        const std::string out = run();
        EXPECT_NE(std::string::npos, out.find(c.text)) << c.name << "\n" << out;
    }
    // A record without its key type tag.
    cstest::DeviceRoot root;
    keytest::RecordBuilder b = keytest::RecordBuilder::v2(KEY_RECORD_V2_TAG);
    // With tag 18 as the only one, the algorithm still reads RSA, while the key type is "Not
    // present" and loses its storage name.
    b.tlv(18, {1});
    root.write("platform/sorrel/whitelist", b.build());
    EXPECT_NE(std::string::npos, run().find("Key Type                  : Not present \n\nPublic Key Algorithm : RSA"));
}

} // namespace
