// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/report_fixtures.hpp"
#include "common/alloc.hpp"
#include "common/syscalls.hpp"
#include "support/test_support.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using rpt::Bytes;
using rpt::Entity;

const std::string kSubtypeFile = "sys/bus/platform/devices/cpld/board_subtype";
// The tests put arbitrary text such as "x" in this file. What matters for the choice of block is
// whether it exists and holds at least one byte.
const std::string kLdwmEnvelopeFile = "proc/rmonbifo/ldwm_envelope";
// Package information of the mounted base package; its Name and Build values can replace "Unknown"
// verifier lines of the record file.
const std::string kPkgInfo = "tmp/sw/rp/local/0/rp_base/mount/.pkginfo";

// Gives the bytes 00, 01, 02 and so on, so the position of a byte can be read from its value. The
// microloader blocks expect the serial 000102...0e0f, which shows that it comes from the first
// sixteen bytes of the entity's envelope. Values start again at 00 after 255.
Bytes counting_bytes(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return out;
}

// The underline is as long as the name, so "ROMMON" gets six dashes. The heading ends with a line
// end, which is why the blocks that follow it start with "Image type" and no newline of their own.
std::string heading(const std::string &name) { return "\n" + name + "\n" + std::string(name.size(), '-') + "\n"; }

// The signer block of the default standard envelope, with the lines a case changes.
struct SignerLines {
    // These defaults match rpt::Standard: key type 1 shows as "Production", digest 0 as "SHA512",
    // modulus size 0 as "2048-bit RSA" and key version 'A' as "A". A change to a default there
    // needs the same change here.
    std::string image_type = "Production";
    std::string common_name = "Image Signing";
    std::string unit = "Builds";
    // The semicolon inside this value is deliberate test data: the unit ends at the next
    // semicolon, but the organization runs on to the end of the signer name.
    std::string organization = "Maker Inc; Ltd";
    std::string serial = "3A5F";
    std::string hash = "SHA512";
    std::string signature = "2048-bit RSA";
    // The line end belongs to the value because text() adds nothing after it. Together with the
    // newline that opens verifier_lines it makes the blank line between the signer block and the
    // verifier block.
    std::string key_version = "A\n";

    // Builds the block from "Image type" down to the key version, without heading or verifier
    // lines. SignerInfo tests use it as it is, since the signer printer called alone writes no
    // verifier.
    [[nodiscard]] std::string text() const {
        return "Image type                    : " + image_type +
               "\n    Signer Information"
               "\n        Common Name           : " + common_name +
               "\n        Organization Unit     : " + unit +
               "\n        Organization Name     : " + organization +
               "\n    Certificate Serial Number : " + serial +
               "\n    Hash Algorithm            : " + hash +
               "\n    Signature Algorithm       : " + signature +
               "\n    Key Version               : " + key_version;
    }
};

// The caller passes the version with whatever line end the report prints. Entity::write ends the
// version file with a newline, and a standard block shows it, so "R1" in the file is expected as
// "R1\n". Without a version file the text is a bare "Unknown".
std::string verifier_lines(const std::string &name, const std::string &version) {
    return "\n    Verifier Information"
           "\n        Verifier Name         : " + name +
           "\n        Verifier Version      : " + version;
}

// Ends right after the version label so that a test can append the version. Unlike in a standard
// block, the version is expected without the line end of its file: a file holding "M2\n" shows as
// "M2".
const std::string kMicroloaderStandard = "Image type                    : Release"
                                         "\n    Signer Information"
                                         "\n        Common Name           : TalvoSystems"
                                         "\n        Organization Name     : TalvoSystems"
                                         "\n    Certificate Serial Number : 000102030405060708090a0b0c0d0e0f"
                                         "\n    Hash Algorithm            : HMAC-SHA256"
                                         "\n    Verifier Information"
                                         "\n        Verifier Name         : Hardware Anchor"
                                         "\n        Verifier Version      : ";

// The same microloader entity on an LDWM board. The board kind changes the hash line and adds a
// signature line; signer, serial and verifier name stay the same.
const std::string kMicroloaderLdwm = "Image type                    : Release"
                                     "\n    Signer Information"
                                     "\n        Common Name           : TalvoSystems"
                                     "\n        Organization Name     : TalvoSystems"
                                     "\n    Certificate Serial Number : 000102030405060708090a0b0c0d0e0f"
                                     "\n    Hash Algorithm            : SHA256"
                                     "\n    Signature Algorithm       : LDWM (m=20, w=4, k=4, h=10)"
                                     "\n    Verifier Information"
                                     "\n        Verifier Name         : Hardware Anchor"
                                     "\n        Verifier Version      : ";

// The LDWM block of the default LDWM envelope, verified by the bootloader verifier "R1".
const std::string kLdwmBlock = "Image type                    : Production"
                               "\n    Signer Information"
                               "\n        Common Name           : TalvoSystems"
                               "\n        Organization Unit     : QUOR-LV"
                               "\n        Organization Name     : TalvoSystems"
                               "\n    Certificate Serial Number : ca017f"
                               "\n    Hash Algorithm            : SHA256"
                               "\n    Signature Algorithm       : LDWM"
                               "\n    Key Type                  : REL"
                               "\n    LDWM Algorithm            : SHA256_TRUNC_4"
                               "\n    LDWM Signature Type       : SIGNATURE_Y133"
                               "\n    LDWM W Parameter          : W_FOUR"
                               "\n    LDWM MTS Parameter        : MTS_K4_H10"
                               "\n    LDWM APATH Parameter      : MTS_PATH_T75"
                               "\n    Verifier Information"
                               "\n        Verifier Name         : Bootloader Verifier"
                               "\n        Verifier Version      : R1";

// Doubles as file content and expected output. Its verifier lines already hold real values, so the
// report copies it through unchanged ahead of the entity blocks.
const std::string kBootRecord = "\nPACKAGE base.pkg\n"
                                "------------------"
                                "\nImage type                    : Production"
                                "\n    Verifier Information"
                                "\n        Verifier Name         : rp_base"
                                "\n        Verifier Version      : 17.3.1\n\n";

// Runs the same device root twice, first quiet and then with the show-command class, so the second
// expectation differs from the first just by the added debug lines.
TEST(RunningSoftwareReport, WholeReportOnAStandardBoard) {
    cstest::DeviceRoot root;
    root.write("tmp/csinfo", kBootRecord);
    root.write(kSubtypeFile, "HALCYON-2\n");
    root.write(kLdwmEnvelopeFile, "LDWM envelope bytes"); // a HALCYON board never looks at it
    Entity{0, rpt::Standard{}.build(), 7, "Boot Loader 17.3.1"}.write(root);
    // Non-default codes that must come out as the rommon lines below: digest 4 as SHA3-384,
    // modulus size 2 as 4096-bit RSA, key type 2 as Special. Verifier entity 1 is shown by its
    // name, "ROMMON 2", and the absent version file as "Unknown".
    Entity{4, rpt::Standard{.digest_algo = 4, .mod_size = 2, .key_type = 2, .key_version = 'C'}.build(), 1,
           std::nullopt}
        .write(root);
    // Thirty-two bytes is just enough for an entity to be shown. Entity 6 below has one byte less
    // and gets no block.
    Entity{5, counting_bytes(32), 7, std::nullopt}.write(root);
    Entity{6, Bytes(31, 0x01), 0, "v"}.write(root); // too short to hold a signature

    SignerLines rommon;
    rommon.image_type = "Special";
    rommon.hash = "SHA3-384";
    rommon.signature = "4096-bit RSA";
    rommon.key_version = "C\n";
    // Entities 1 to 3 have no folder and entity 6 is too short, so none of them leaves a trace
    // here, not even a heading.
    const std::string body = heading("SYSTEM IMAGE") + SignerLines{}.text() +
                             verifier_lines("Bootloader Verifier", "Boot Loader 17.3.1\n") + heading("ROMMON") +
                             rommon.text() + verifier_lines("ROMMON 2", "Unknown") + heading("Microloader") +
                             kMicroloaderStandard + "Unknown";
    EXPECT_EQ(kBootRecord + body, rpt::run_report());

    // The show-command class adds a line for every entity passed over.
    const rpt::DebugClasses debug(CS_DEBUG_SHOW_CMD);
    // Ends where the entity number goes; the expectations append it.
    const std::string missing = "\n%Warning : code_sign_show_software_authenticity_command( ) Platform does not "
                                "supportentity : ";
    // Warnings appear at the entity's place in number order, so 1, 2 and 3 stand between the
    // blocks of 0 and 4. Entity 6 does have an envelope file, so it gets the invalid-signature
    // line instead of the not-supported warning.
    const std::string with_debug = kBootRecord + heading("SYSTEM IMAGE") + SignerLines{}.text() +
                                   verifier_lines("Bootloader Verifier", "Boot Loader 17.3.1\n") + missing + "1" +
                                   missing + "2" + missing + "3" + heading("ROMMON") + rommon.text() +
                                   verifier_lines("ROMMON 2", "Unknown") + heading("Microloader") +
                                   kMicroloaderStandard + "Unknown" +
                                   "\nPlatform Signature is invalid for, entity : 6";
    EXPECT_EQ(with_debug, rpt::run_report());
}

// Checks the order in which the two files are consulted. A subtype starting with MOROK, 4TZ or 4WX
// means LDWM, and one starting with HALCYON means standard whatever the envelope file holds. With
// another subtype or none, a non-empty envelope file means LDWM.
TEST(RunningSoftwareReport, BoardSubtypeAndPublishedEnvelopeChooseTheRommonBlock) {
    struct Case {
        const char *name;
        std::optional<std::string> subtype;
        std::optional<std::string> ldwm_envelope;
        bool ldwm;
    };
    // The subtype is matched by prefix: "4WXE2" counts as 4WX, while "MORO" lacks the last letter
    // of MOROK and falls through to the envelope file, which is absent in that row. A line end
    // after the subtype, as in the first row, does no harm.
    const Case cases[] = {
        {"MOROK board", "MOROK-A1\n", std::nullopt, true},
        {"4TZ board", "4TZ", std::nullopt, true},
        {"4WX board", "4WXE2", std::nullopt, true},
        {"HALCYON board ignores the envelope file", "HALCYON", "x", false},
        {"other board, envelope published", "OTHER", "x", true},
        {"other board, envelope file empty", "OTHER", "", false},
        {"other board, no envelope file", "OTHER", std::nullopt, false},
        {"prefix too short", "MORO", std::nullopt, false},
        {"no subtype file, envelope published", std::nullopt, "0123456789abcdef", true},
        {"no subtype file, no envelope file", std::nullopt, std::nullopt, false},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        if (c.subtype) root.write(kSubtypeFile, *c.subtype);
        if (c.ldwm_envelope) root.write(kLdwmEnvelopeFile, *c.ldwm_envelope);
        // The envelope must be of the kind the board expects, because the board and not the
        // envelope picks the parser. A standard envelope on an LDWM board ends in a version error,
        // as a later test shows.
        Entity{4, c.ldwm ? rpt::Ldwm{}.build() : rpt::Standard{}.build(), 7, "R1"}.write(root);
        // Forty bytes here against thirty-two in the whole-report test, with the same serial
        // expected: the extra bytes do not show.
        Entity{5, counting_bytes(40), 7, "M2"}.write(root);
        // The board query and the report are checked on the same root, so the two cannot disagree
        // unnoticed.
        EXPECT_EQ(c.ldwm ? 1 : 0, code_sign_is_ldwm_board()) << c.name;
        // The LDWM block shows the version "R1" without the line end of its file, while the
        // standard block keeps it.
        const std::string rommon =
            c.ldwm ? kLdwmBlock : SignerLines{}.text() + verifier_lines("Bootloader Verifier", "R1\n");
        EXPECT_EQ(heading("ROMMON") + rommon + heading("Microloader") +
                      (c.ldwm ? kMicroloaderLdwm : kMicroloaderStandard) + "M2",
                  rpt::run_report())
            << c.name;
    }
}

// A signer name that starts like one of the bad labels is replaced by the LV label in the unit
// line. Six shared characters are enough: "TAMSINxx" matches "TAMSIN2Q_LDWM". Five are too few, as
// "Pelar" shows, and case matters, as "pelaro_LDWM" shows.
TEST(RunningSoftwareReport, LdwmSignerNamesLikeABadLabelShowTheLvLabel) {
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        const char *signer;
        const char *unit;
    };
    // The last row has the form of a standard signer name. It is shown whole, so the LDWM block
    // does not split a name into CN, OU and O parts.
    const Case cases[] = {
        {"Pelaro_LDWM", "QUOR-LV"},
        {"Pelaro", "QUOR-LV"},
        {"TAMSINxx", "QUOR-LV"},
        {"QB7714Kz_LDWM", "QUOR-LV"},
        {"QB7702-other", "QUOR-LV"},
        {"Pelar", "Pelar"},
        {"pelaro_LDWM", "pelaro_LDWM"},
        {"CN=Image;OU=LDWM", "CN=Image;OU=LDWM"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        root.write(kSubtypeFile, "MOROK");
        rpt::Ldwm ldwm;
        ldwm.signer = c.signer;
        Entity{4, ldwm.build(), 7, "R1"}.write(root);
        const std::string out = rpt::run_report();
        // The search text includes the start of the next line, which pins the end of the unit.
        // Without it, an expected "Pelar" would also be found in a longer value that begins with
        // those letters.
        EXPECT_NE(std::string::npos, out.find(std::string("\n        Organization Unit     : ") + c.unit +
                                              "\n        Organization Name     : TalvoSystems"))
            << c.signer << "\n"
            << out;
    }
    // Checks the library's own tables as well, entry by entry and in order, since the rows above
    // only show their effect on the report.
    EXPECT_STREQ("QUOR-LV", lv_label);
    const char *const expected[] = {"Pelaro_LDWM", "TAMSIN2Q_LDWM", "QB7714Kz_LDWM", "QB7702W_LDWM"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(expected[i], bad_labels[i]);
}

// An LDWM block keeps printing after bad or absent fields. The first part leaves out parameters,
// the second gives an envelope that cannot be parsed at all.
TEST(RunningSoftwareReport, LdwmBlockShowsWhatItCouldParse) {
    const rpt::DebugClasses debug(CS_DEBUG_SHOW_CMD | CS_DEBUG_ERRORS);
    const std::string who = "code_sign_show_software_authenticity_command";
    // Builds the warnings for entities without files, in the order given. Both parts below have
    // entity 4 alone, so they expect 0 to 3 before its block and 5 and 6 after it.
    const auto missing = [&who](std::initializer_list<int> entities) {
        std::string out;
        for (int e : entities)
            out += "\n%Warning : " + who + "( ) Platform does not supportentity : " + std::to_string(e);
        return out;
    };
    {
        // Missing parameter tags (status 54 is usable), an unknown key type and no CA name bits.
        cstest::DeviceRoot root;
        root.write(kSubtypeFile, "4TZ");
        rpt::Ldwm ldwm;
        ldwm.signer = "ROMMON-LDWM";
        ldwm.key_type = 7;
        // Tag n is recorded in bit n - 1, so leaving out 8 and 11 clears 0x80 and 0x400: 0xfff
        // becomes 0xb7f. The two fields are then shown with the value 0x0.
        ldwm.omit = {8, 11};
        Entity{4, ldwm.build(), 9, std::nullopt}.write(root);
        // The serial shown is ca017f, the bytes of the CA name field, and not 313233 from the
        // serial field. Key type 7 is worded differently in the image type and key type lines. In
        // this block an error line follows the value it is about, while the signer lines of a
        // standard block have it in front.
        const std::string expected = heading("ROMMON") +
                                     "Image type                    : Unknown image type (0x7)"
                                     "\n    Signer Information"
                                     "\n        Common Name           : TalvoSystems"
                                     "\n        Organization Unit     : ROMMON-LDWM"
                                     "\n        Organization Name     : TalvoSystems"
                                     "\n    Certificate Serial Number : ca017f"
                                     "\n    Hash Algorithm            : SHA256"
                                     "\n    Signature Algorithm       : LDWM"
                                     "\n    Key Type                  : UNKNOWN TYPE image type (0x7)"
                                     "\n    LDWM Algorithm            : Unknown algorithm (0x0)"
                                     "\n%Error: " + who + "( ) Invalid LDWM algorithm : 0x0\n"
                                     "\n    LDWM Signature Type       : SIGNATURE_Y133"
                                     "\n    LDWM W Parameter          : W_FOUR"
                                     "\n    LDWM MTS Parameter        : Unknown algorithm (0x0)"
                                     "\n%Error: " + who + "( ) Invalid MTS parmeter : 0x0\n"
                                     "\n    LDWM APATH Parameter      : MTS_PATH_T75"
                                     "\n    Verifier Information"
                                     "\n        Verifier Name         : Unknown"
                                     "\n        Verifier Version      : Unknown";
        // The parser's own missing-fields line comes first, on the errors class.
        // Tags 8 and 11 (bits 7 and 10) were not seen.
        EXPECT_EQ(missing({0, 1, 2, 3}) + heading("ROMMON") + "\nMissing some envelope fields, bitfield = 0xb7f" +
                      expected.substr(heading("ROMMON").size()) + missing({5, 6}),
                  rpt::run_report());
    }
    {
        // A standard envelope where an LDWM one belongs: the parse fails and nothing names a signer.
        cstest::DeviceRoot root;
        // The subtype makes the report expect LDWM, and the standard envelope carries version 1.1.
        root.write(kSubtypeFile, "MOROK");
        Entity{4, rpt::Standard{}.build(), 7, "R1"}.write(root);
        // The block does not stop at the parse error: the image type is still printed, as "Not
        // present", and the missing signer name then ends it. A standard block, by contrast,
        // prints nothing after its parse error. The remaining entities are still visited.
        EXPECT_EQ(missing({0, 1, 2, 3}) + heading("ROMMON") +
                      "\nUnsupported version 1.1, only 128.1 and 129.1 supported" +
                      "%Error parsing LDWM signature envelope information: Signature envelope version is not "
                      "supported\n"
                      "Image type                    : Not present"
                      "\n%Error: " + who + "( ) Signer name cannot be null" + missing({5, 6}),
                  rpt::run_report());
    }
}

// Covers the ways a standard block can end, with no debug class on, so the expected texts hold
// just what an ordinary user sees.
TEST(RunningSoftwareReport, StandardBlockOutcomes) {
    struct Case {
        const char *name;
        Bytes envelope;
        std::optional<int> verifier_entity;
        std::optional<std::string> verifier_version;
        std::string expected; // after the heading; empty: no heading either
    };
    // Without the key version tag the value is taken as 0, which is not a letter and so is shown
    // as unknown. The rest of the block and its verifier lines still appear.
    SignerLines no_version;
    no_version.key_version = "Unknown key version (0x0)\n";
    Bytes bad_pad = rpt::Standard{}.build();
    // The next step relies on this. The default TLVs take 351 bytes, so exactly one pad byte
    // brings the region to 352. If changed defaults made the length a multiple of four, the last
    // byte would be the key version instead of padding.
    EXPECT_EQ(0xEB, bad_pad.back()) << "the default envelope ends with a pad byte";
    bad_pad.back() = 0xEC; // a tag with no room for its length
    // Two outcomes differ by when they are found: a missing signer name stops the block after the
    // image type, a parse failure before it. Verifier entity 8 has no name and shows as "Unknown",
    // as does an absent verifier file. An empty version still leaves a file with one newline,
    // which is printed as it is.
    const Case cases[] = {
        {"no signer name", rpt::Standard{.signer = std::nullopt}.build(), 7, "v1",
         "Image type                    : Production"
         "%Error decoding signature envelope information: General failure\n"},
        {"no key version tag (status 54)", rpt::Standard{.key_version = std::nullopt}.build(), 0, "v2",
         no_version.text() + verifier_lines("SYSTEM IMAGE", "v2\n")},
        {"parse failure", bad_pad, 7, "v3",
         "%Error parsing signature envelope information: Signature envelope is incomplete\n"},
        {"32 bytes that are no envelope", Bytes(32, 0), 7, "v4",
         "%Error parsing signature envelope information: Version not found in signature envelope\n"},
        {"31 bytes show nothing", Bytes(31, 0), 7, "v5", ""},
        {"verifier past the last entity", rpt::Standard{}.build(), 8, std::nullopt,
         SignerLines{}.text() + verifier_lines("Unknown", "Unknown")},
        {"no verifier entity file", rpt::Standard{}.build(), std::nullopt, "",
         SignerLines{}.text() + verifier_lines("Unknown", "\n")},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        Entity{0, c.envelope, c.verifier_entity, c.verifier_version}.write(root);
        // For the 31-byte envelope the whole report must be empty, since the length is checked
        // before the heading is printed.
        EXPECT_EQ(c.expected.empty() ? "" : heading("SYSTEM IMAGE") + c.expected, rpt::run_report()) << c.name;
    }
}

// Compares a signer name that is absent with one that is present but has no "=". The first ends
// the block with an error; the second reports three bad parts, shows them as "Not present" and
// goes on to the verifier.
TEST(RunningSoftwareReport, DebugLinesOfAStandardBlock) {
    cstest::DeviceRoot root;
    Entity{0, rpt::Standard{.signer = std::nullopt}.build(), 7, "v"}.write(root);
    Entity{3, rpt::Standard{.signer = "no equals sign"}.build(), 7, "v"}.write(root);
    // The errors class stays off, so the parser's own line about missing fields is not expected
    // here although entity 0 lacks its signer tags.
    const rpt::DebugClasses debug(CS_DEBUG_SHOW_CMD);
    const std::string who = "\n%Error: code_sign_show_signer_info( ) ";
    SignerLines unnamed;
    unnamed.common_name = unnamed.unit = unnamed.organization = "Not present";
    const std::string missing = "\n%Warning : code_sign_show_software_authenticity_command( ) Platform does not "
                                "supportentity : ";
    // The three error lines fall between "Signer Information" and the common name. The start of
    // the block is therefore written out by hand, and substr supplies the rest of unnamed.text()
    // from the common name on.
    const std::string expected = heading("SYSTEM IMAGE") + "Image type                    : Production" + who +
                                 "Signer name cannot be null" +
                                 "%Error decoding signature envelope information: General failure\n" + missing +
                                 "1" + missing + "2" + heading("MONLIB") +
                                 "Image type                    : Production\n    Signer Information" + who +
                                 "Invalid Common Name" + who + "Invalid Organization Unit" + who +
                                 "Invalid Organization Name" + unnamed.text().substr(unnamed.text().find("\n        Common")) +
                                 verifier_lines("Bootloader Verifier", "v\n") + missing + "4" + missing + "5" +
                                 missing + "6";
    EXPECT_EQ(expected, rpt::run_report());
}

TEST(RunningSoftwareReport, EnvelopeDebugClassDumpsTheEnvelope) {
    cstest::DeviceRoot root;
    Entity{0, rpt::Standard{}.build(), 7, "v"}.write(root);
    // Must run before the debug object exists, as it is the dump-free text that the second run is
    // measured against.
    const std::string plain = rpt::run_report();
    const rpt::DebugClasses debug(CS_DEBUG_ENVELOPE);
    const std::string dumped = rpt::run_report();
    const std::string dump_start = "\n\t\t\t\t##################\n\t\t\t\tSignature Envelope\n";
    const size_t at = dumped.find(dump_start);
    ASSERT_NE(std::string::npos, at) << dumped;
    EXPECT_LT(at, dumped.find("Image type")) << "the dump comes before the signer block";
    EXPECT_NE(std::string::npos, dumped.find("\nsigner_name CN=Image Signing;OU=Builds;O=Maker Inc; Ltd"));
    // The dump must leave the block itself unchanged. The heading is cut off the plain text
    // because the dump may stand between the heading and the block.
    EXPECT_TRUE(dumped.ends_with(plain.substr(heading("SYSTEM IMAGE").size()))) << dumped;
}

// The local system and module 2/0 each have their own record file and one entity, with different
// texts, so output taken from the wrong place would show up in either comparison.
TEST(RunningSoftwareReport, ModuleReadsItsOwnRecordFileAndEntities) {
    cstest::DeviceRoot root;
    root.write("tmp/csinfo", "local record\n");
    root.write("tmp/csinfo.2-0", "record of module 2/0\n");
    Entity{0, rpt::Standard{}.build(), 7, "local"}.write(root);
    // The last two arguments place the entity in the folder of module 2-0. Its verifier is entity
    // 0, which this module does not have; the name "SYSTEM IMAGE" is shown all the same, as it
    // follows from the number.
    Entity{3, rpt::Standard{.signer = "CN=Module;OU=Line Cards;O=Maker"}.build(), 0, "m", 2, 0}.write(root);
    SignerLines module_signer;
    module_signer.common_name = "Module";
    module_signer.unit = "Line Cards";
    module_signer.organization = "Maker";
    EXPECT_EQ("record of module 2/0\n" + heading("MONLIB") + module_signer.text() +
                  verifier_lines("SYSTEM IMAGE", "m\n"),
              rpt::run_report(2, 0));
    EXPECT_EQ("local record\n" + heading("SYSTEM IMAGE") + SignerLines{}.text() +
                  verifier_lines("Bootloader Verifier", "local\n"),
              rpt::run_report(-1, -1));
    EXPECT_EQ("", rpt::run_report(3, 1)) << "a module without record file or entities shows nothing";
}

// Verifier lines of the record file that say "Unknown" are filled from the package information
// while the file is copied to the output. Other lines pass through as they are.
TEST(RunningSoftwareReport, RecordFileVerifierLinesTakeTheMountedBasePackage) {
    const std::string record = "\nPACKAGE base.pkg\n------------------"
                               "\n    Verifier Information"
                               "\n        Verifier Name         : Unknown"
                               "\n        Verifier Version      : Unknown\n\n";
    // The part of the record before its two verifier value lines, which stays the same in the
    // replaced outputs.
    const std::string head = "\nPACKAGE base.pkg\n------------------\n    Verifier Information\n";
    // Three hundred characters force the copy to take one line in several pieces. The "tail" after
    // it has no line end, so the end of the file is tested too.
    const std::string long_line = std::string(300, 'x') + "\n";
    struct Case {
        const char *name;
        std::optional<std::string> pkginfo;
        std::string file;
        std::string expected;
    };
    // The blanks around the colon in "Name  :  rp_base" must not reach the output. "Build: 1" must
    // not overwrite the 17.3.1 of a record that already names its version.
    const Case cases[] = {
        {"no package information", std::nullopt, record, record},
        {"name and version", "Name  :  rp_base\nBuild: 17.3.1\n", record,
         head + "        Verifier Name         : rp_base\n        Verifier Version      : 17.3.1\n"},
        {"name only", "Name: rp_base\n", record,
         head + "        Verifier Name         : rp_base        Verifier Version      : Unknown\n\n"},
        {"known verifier stays", "Name: rp_base\nBuild: 1\n", kBootRecord, kBootRecord},
        {"lines longer than the buffer are copied whole", "Name: n\nBuild: b\n", long_line + "tail", long_line + "tail"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        root.write("tmp/csinfo", c.file);
        // Without a value the file is not created at all, so the first case tests an absent file
        // and not an empty one.
        if (c.pkginfo) root.write(kPkgInfo, *c.pkginfo);
        EXPECT_EQ(c.expected, rpt::run_report()) << c.name;
    }
}

// Counts the library's reads, and its opens of one file, while it lives.
class FileCalls {
public:
    explicit FileCalls(std::string opened) {
        state() = {std::move(opened), 0, 0, override_.saved()};
        override_.table().read = [](int fd, void *buffer, std::size_t size) {
            ++state().reads;
            return state().forward.read(fd, buffer, size);
        };
        override_.table().open = [](const char *path, int flags, mode_t mode) {
            if (std::string_view(path).ends_with(state().opened)) ++state().opens;
            return state().forward.open(path, flags, mode);
        };
    }
    [[nodiscard]] unsigned reads() const { return state().reads; }
    [[nodiscard]] unsigned opens() const { return state().opens; }

private:
    struct State {
        std::string opened;
        unsigned reads = 0;
        unsigned opens = 0;
        cs::sys::Table forward{};
    };
    static State &state() {
        static State s;
        return s;
    }
    cs::test::SyscallOverride override_;
};

// The report copies at most the last 64 KiB of the record file: the newest records that fit,
// after a line saying that older ones were left out; a file within the limit is shown whole.
TEST(RunningSoftwareReport, RecordFileIsReadWithinALimit) {
    constexpr std::size_t kLimit = 64 * 1024;
    const std::string unknown = "\nPACKAGE old.pkg\n-----------------"
                                "\n    Verifier Information"
                                "\n        Verifier Name         : Unknown"
                                "\n        Verifier Version      : Unknown\n\n";
    std::string records; // records of kBootRecord's size up to the limit exactly, the oldest first
    while (records.size() + kBootRecord.size() <= kLimit) records += kBootRecord;
    const std::string filler(kLimit - records.size(), 'x');
    const std::string note = "\n(/tmp/csinfo holds " + std::to_string(kLimit + 1) +
                             " bytes: older boot-up records left out, the newest that fit in 64 KiB follow)\n";
    const struct {
        const char *what;
        std::string file;
        std::string shown;
    } cases[] = {
        {"64 KiB: shown whole", filler + records, filler + records},
        {"a byte more: the first record that starts in the last 64 KiB on", "y" + filler + records,
         note + records},
        {"a byte more, a record starting at the window's first byte", "y" + records + filler,
         note.substr(0, note.find("holds ") + 6) + std::to_string(kLimit + 1) + note.substr(note.find(" bytes")) +
             records + filler},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cstest::DeviceRoot root;
        root.write("tmp/csinfo", c.file);
        EXPECT_EQ(c.shown, rpt::run_report());
    }

    // A sparse file of 1 TiB costs its maker nothing: one read of its last 64 KiB, no records.
    // (1 GiB where file offsets have 32 bits.)
    const auto sparse = static_cast<off_t>(sizeof(off_t) >= 8 ? 1ULL << 40 : 1ULL << 30);
    cstest::DeviceRoot root;
    root.write("tmp/csinfo", unknown);
    ASSERT_EQ(0, ::truncate((root.path() + "/tmp/csinfo").c_str(), sparse));
    const FileCalls calls("/tmp/csinfo");
    EXPECT_EQ("\n(/tmp/csinfo holds " + std::to_string(sparse) +
                  " bytes: older boot-up records left out, the newest that fit in 64 KiB follow)\n",
              rpt::run_report());
    EXPECT_LE(calls.reads(), 2u);
}

// However many records say "Unknown", the package information is read once for the name and
// once for the version, and only its first 64 KiB.
TEST(RunningSoftwareReport, PackageInformationIsReadOncePerReport) {
    const std::string unknown = "\nPACKAGE old.pkg\n-----------------"
                                "\n    Verifier Information"
                                "\n        Verifier Name         : Unknown"
                                "\n        Verifier Version      : Unknown\n\n";
    const std::string known = "\nPACKAGE old.pkg\n-----------------"
                              "\n    Verifier Information"
                              "\n        Verifier Name         : rp_base"
                              "\n        Verifier Version      : 17.3.1\n";
    std::string file;
    std::string shown;
    for (int i = 0; i < 200; ++i) {
        file += unknown;
        shown += known;
    }
    cstest::DeviceRoot root;
    root.write("tmp/csinfo", file);
    root.write(kPkgInfo, "Name: rp_base\nBuild: 17.3.1\n");
    {
        const FileCalls calls(".pkginfo");
        EXPECT_EQ(shown, rpt::run_report());
        EXPECT_EQ(2u, calls.opens());
    }
    // A line that starts past the first 64 KiB of the package information is not looked at.
    for (const std::size_t lead : {64u * 1024 - 14, 64u * 1024}) {
        SCOPED_TRACE(lead);
        root.write(kPkgInfo, std::string(lead - 1, '#') + "\nName: rp_base\n");
        char *name = cs_get_base_pkg_name();
        EXPECT_EQ(lead < 64 * 1024 ? "rp_base" : "(none)", std::string(name != nullptr ? name : "(none)"));
        std::free(name);
    }
}

// Changes one thing at a time in a well-formed envelope. A field whose tag was not seen shows as
// "Not present" without a debug line, while a field that was seen with an unknown hash, algorithm
// or modulus value shows the value and adds an error line.
TEST(SignerInfo, FieldTextsAndDebugLines) {
    // A show-command debug line and the line of the block it is written before.
    struct DebugLine {
        // Starts with the newline that opens the line, so text inserted at the found position
        // lands between the previous line and this one.
        const char *before;
        std::string text;
    };
    struct Case {
        const char *name;
        // Gets the signer string as well as the structure, because the structure's name pointer is
        // not set yet when the edit runs. The lambdas capture nothing, which lets them convert to
        // this plain function pointer.
        void (*edit)(code_sign_envelope_ &, std::string &signer);
        SignerLines lines;
        std::vector<DebugLine> debug;
    };
    const auto lines = [](auto edit) {
        SignerLines l;
        edit(l);
        return l;
    };
    const char *const common_name = "\n        Common Name";
    const std::string who = "\n%Error: code_sign_show_signer_info( ) ";
    const Case cases[] = {
        {"well formed", [](code_sign_envelope_ &, std::string &) {}, SignerLines{}, {}},
        {"no '=' in the name", [](code_sign_envelope_ &, std::string &s) { s = "Image Signing"; },
         lines([](SignerLines &l) { l.common_name = l.unit = l.organization = "Not present"; }),
         {{common_name, who + "Invalid Common Name" + who + "Invalid Organization Unit" + who +
                            "Invalid Organization Name"}}},
        {"common name only", [](code_sign_envelope_ &, std::string &s) { s = "CN=only"; },
         lines([](SignerLines &l) {
             l.common_name = "only";
             l.unit = l.organization = "Not present";
         }),
         {{common_name, who + "Invalid Organization Unit" + who + "Invalid Organization Name"}}},
        {"signer name tag not seen", [](code_sign_envelope_ &e, std::string &) { e.bitfield &= ~(1u << 3); },
         lines([](SignerLines &l) { l.common_name = l.unit = l.organization = "Not present"; }), {}},
        {"lower-case key version", [](code_sign_envelope_ &e, std::string &) { e.key_version = 'b'; },
         lines([](SignerLines &l) { l.key_version = "b\n"; }), {}},
        {"digit key version", [](code_sign_envelope_ &e, std::string &) { e.key_version = 0x31; },
         lines([](SignerLines &l) { l.key_version = "Unknown key version (0x31)\n"; }), {}},
        {"serial tag not seen", [](code_sign_envelope_ &e, std::string &) { e.bitfield &= ~(1u << 4); },
         lines([](SignerLines &l) { l.serial = "Not present"; }), {}},
        {"key type above 3", [](code_sign_envelope_ &e, std::string &) { e.key_type = 9; },
         lines([](SignerLines &l) { l.image_type = "Unknown image type (0x9)"; }), {}},
        {"key type tag not seen", [](code_sign_envelope_ &e, std::string &) { e.bitfield &= ~(1u << 9); },
         lines([](SignerLines &l) { l.image_type = "Not present"; }), {}},
        {"unknown hash", [](code_sign_envelope_ &e, std::string &) { e.digest_algo = 9; },
         lines([](SignerLines &l) { l.hash = "Unknown algorithm (0x9)"; }),
         {{"\n    Hash Algorithm", who + "Invalid Hash algorithm : 0x9,expecting : 0x0 or 0x4"}}},
        {"unknown signature algorithm", [](code_sign_envelope_ &e, std::string &) { e.sign_algo = 2; },
         lines([](SignerLines &l) { l.signature = "Unknown algorithm (0x2)"; }),
         {{"\n    Signature Algorithm", who + "Invalid Signature algorithm : 0x2, expecting : 0x1"}}},
        {"unknown modulus size", [](code_sign_envelope_ &e, std::string &) { e.mod_size = 1; },
         lines([](SignerLines &l) { l.signature = "Unknown modulus size (0x1)"; }),
         {{"\n    Signature Algorithm", who + "Invalid modulus size : 0x1, expecting : 0x0 or 0x2"}}},
        {"modulus size tag not seen", [](code_sign_envelope_ &e, std::string &) { e.bitfield &= ~(1u << 8); },
         lines([](SignerLines &l) { l.signature = "Not present"; }), {}},
    };
    const rpt::DebugClasses debug(CS_DEBUG_SHOW_CMD);
    for (const Case &c : cases) {
        std::string signer = "CN=Image Signing;OU=Builds;O=Maker Inc; Ltd";
        std::string serial = "3A5F";
        // Zeroed fields are valid values here: digest 0 is SHA512 and modulus size 0 is 2048-bit
        // RSA. That is why only the other codes are set below.
        code_sign_envelope_ env{};
        // Marks tags 1 to 12 as seen. An edit that hides a field clears bit tag - 1, for example
        // bit 3 for the signer name, tag 4.
        env.bitfield = 0xFFF;
        env.key_type = 1;
        env.sign_algo = 1;
        env.key_version = 'A';
        // Has to come before the pointers are taken: assigning a new text to the string may move
        // its buffer, and an earlier data() pointer would then dangle.
        c.edit(env, signer);
        env.signer_name = signer.data();
        env.ca_serial_num = serial.data();
        std::string expected = c.lines.text();
        // The position is looked up in the expected text for each insertion. A marker that is not
        // there gives npos, and insert then throws instead of passing quietly.
        for (const DebugLine &d : c.debug) expected.insert(expected.find(d.before), d.text);
        cstest::StdoutCapture capture;
        const int result = code_sign_show_signer_info(&env);
        EXPECT_EQ(expected, capture.take()) << c.name;
        EXPECT_EQ(0, result) << c.name;
    }
}

// Return value 1 stands for a missing envelope or signer name and 2 for a failed allocation.
// Whatever was printed before the problem was found stays in the output.
TEST(SignerInfo, RecordsThatCannotBeShown) {
    const rpt::DebugClasses debug(CS_DEBUG_SHOW_CMD);
    {
        cstest::StdoutCapture capture;
        EXPECT_EQ(1, code_sign_show_signer_info(nullptr));
        EXPECT_EQ("\n%Error: code_sign_show_signer_info( ) Code sign envelope cannot be null", capture.take());
    }
    code_sign_envelope_ env{};
    // The bits say that the signer name was seen while its pointer is still null, so the printer
    // has to check the pointer as well as the bit.
    env.bitfield = 0xFFF;
    env.key_type = 3;
    {
        cstest::StdoutCapture capture;
        EXPECT_EQ(1, code_sign_show_signer_info(&env));
        EXPECT_EQ("Image type                    : Rollover"
                  "\n%Error: code_sign_show_signer_info( ) Signer name cannot be null",
                  capture.take());
    }
    std::string signer = "CN=a;OU=b;O=c";
    env.signer_name = signer.data();
    {
        cstest::StdoutCapture capture;
        // Makes the next allocation fail, which is the printer's copy of the signer name. "Signer
        // Information" has been printed by then.
        cs::test::fail_allocation(1);
        EXPECT_EQ(2, code_sign_show_signer_info(&env));
        // Zero switches the failure off again, so that it cannot reach later tests.
        cs::test::fail_allocation(0);
        EXPECT_EQ("Image type                    : Rollover\n    Signer Information"
                  "\n%Error: code_sign_show_signer_info( ) Unable to allocate memory for signer name",
                  capture.take());
    }
}

// The report's copy of a signer name is the last allocation of an entity's block: when it fails,
// the block ends with its error line and nothing leaks.
TEST(RunningSoftwareReport, SignerNameCopyFailure) {
    struct Case {
        const char *name;
        const char *subtype;
        Bytes envelope;
        std::string expected;
    };
    // The two kinds of block end differently: the standard one adds a decoding error line, the
    // LDWM one stops after "Signer Information". Neither goes on to the verifier lines.
    const Case cases[] = {
        {"standard block", "HALCYON", rpt::Standard{}.build(),
         heading("ROMMON") + "Image type                    : Production\n    Signer Information"
                             "%Error decoding signature envelope information: Unable to allocate memory\n"},
        {"LDWM block", "MOROK", rpt::Ldwm{}.build(),
         heading("ROMMON") + "Image type                    : Production\n    Signer Information"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        root.write(kSubtypeFile, c.subtype);
        Entity{4, c.envelope, 7, "v"}.write(root);
        // A limit far beyond what one report needs, so this run succeeds and serves just to count
        // allocations.
        cs::test::fail_allocation(1000000);
        (void)rpt::run_report();
        const unsigned count = cs::test::allocations();
        // A count of zero would switch the failure off in the next step, and the second run would
        // then print a complete block.
        ASSERT_GT(count, 0u) << c.name;
        // The second run works on the same files and so allocates in the same order; failing
        // number count hits its last allocation. Entity 4 is the sole entity in this root, which
        // ties that allocation to its block.
        cs::test::fail_allocation(count);
        const std::string out = rpt::run_report();
        cs::test::fail_allocation(0);
        EXPECT_EQ(c.expected, out) << c.name;
    }
}

} // namespace
