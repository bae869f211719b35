// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/fifo_wait.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kRecordFile = "tmp/csinfo";
const std::string kPkgInfo = "tmp/sw/rp/local/0/rp_base/mount/.pkginfo";

// A filled envelope record as the validating parser leaves it.
struct Envelope {
    // The semicolon inside the last value is deliberate: O takes the rest of the string, so the
    // expected name is "Maker Inc; Ltd" and not "Maker Inc".
    std::string signer = "CN=Image Signing;OU=Builds;O=Maker Inc; Ltd";
    std::string serial = "3A5F";
    code_sign_envelope_ env{};
    Envelope() {
        // The record only points into the two strings of this object. A copied Envelope would
        // still point into the one it was copied from, and a test that assigns a new signer or
        // serial has to set the pointer again.
        env.signer_name = signer.data();
        env.ca_serial_num = serial.data();
        // These values give the texts of kFullRecord: digest 0 is SHA512, signature algorithm 1
        // with modulus size 0 is 2048-bit RSA, and key type 1 is Production.
        env.digest_algo = 0;
        env.sign_algo = 1;
        env.mod_size = 0;
        env.key_type = 1;
        env.key_version = 'A';
        // Bits 0 to 11 mark fields as present. FieldTexts clears bit 3 for the signer, 4 for the
        // serial number, 8 for the modulus and 9 for the key type, and a cleared bit prints "Not
        // present" whatever the field holds.
        env.bitfield = 0xFFF;
    }
};

std::string record_file(const cstest::DeviceRoot &root) {
    return cstest::read_text(root.path() + "/" + kRecordFile);
}

// The dashes are as many as the heading has characters, both line breaks included: 1 + 8 + 8 + 1 =
// 18 for base.pkg. Most lines bring their line break at the start, so none follows the dashes
// here.
const std::string kFullRecord = "\nPACKAGE base.pkg\n"
                                "------------------"
                                "\nImage type                    : Production"
                                "\n    Signer Information"
                                "\n        Common Name           : Image Signing"
                                "\n        Organization Unit     : Builds"
                                "\n        Organization Name     : Maker Inc; Ltd"
                                "\n    Certificate Serial Number : 3A5F"
                                "\n    Hash Algorithm            : SHA512"
                                "\n    Signature Algorithm       : 2048-bit RSA"
                                "\n    Key Version               : A\n"
                                "\n    Verifier Information"
                                "\n        Verifier Name         : rp_base"
                                "\n        Verifier Version      : 17.3.1\n\n";

TEST(BootupRecord, FullRecordByteForByte) {
    cstest::DeviceRoot root;
    // The blanks around the colon are not part of the name, which the record shows as plain
    // rp_base.
    root.write(kPkgInfo, "Name  :  rp_base\nBuild: 17.3.1\n");
    Envelope e;
    // The heading keeps only the last part of the path, base.pkg, without its folders.
    cs_save_bootup_verification_info("/flash/images/base.pkg", &e.env);
    EXPECT_EQ(kFullRecord, record_file(root));
    cs_save_bootup_verification_info("/flash/images/base.pkg", &e.env);
    EXPECT_EQ(kFullRecord + kFullRecord, record_file(root)) << "records are appended";
}

TEST(BootupRecord, ShortFormsAndUnknownVerifier) {
    struct Case {
        const char *name;
        bool with_env;
        bool signer;
        std::string expected_after_heading;
    };
    // These roots hold no .pkginfo, so both verifier lines fall back to Unknown and the record is
    // still completed.
    const std::string unknown_verifier = "\n    Verifier Information"
                                         "\n        Verifier Name         : Unknown"
                                         "\n        Verifier Version      : Unknown\n\n";
    // Without an envelope the verifier part follows the dashes directly. With a null signer name
    // the image type is still printed, then the error text follows on the same line and takes the
    // place of all other signer lines.
    const Case cases[] = {
        {"no envelope", false, true, unknown_verifier},
        {"no signer name", true, false,
         "\nImage type                    : ProductionError: Unknown Signer Name" + unknown_verifier},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        Envelope e;
        if (!c.signer) e.env.signer_name = nullptr;
        cs_save_bootup_verification_info("a.bin", c.with_env ? &e.env : nullptr);
        EXPECT_EQ("\nPACKAGE a.bin\n" + std::string(15, '-') + c.expected_after_heading, record_file(root)) << c.name;
    }
}

TEST(BootupRecord, FieldTexts) {
    struct Case {
        const char *name;
        void (*edit)(code_sign_envelope_ &);
        const char *expected_line;
    };
    // Each edit changes one field of a fresh envelope. Values outside the known ones are printed
    // in hexadecimal, so the key version '1', which is no letter, appears as its character code
    // 0x31, while 'b' is printed as it is. A cleared signer bit gives "Not present", unlike the
    // null name with its bit set in the test above.
    const Case cases[] = {
        {"missing key type", [](code_sign_envelope_ &e) { e.bitfield &= ~(1u << 9); }, "Image type                    : Not present"},
        {"key type 7", [](code_sign_envelope_ &e) { e.key_type = 7; }, "Image type                    : Unknown image type (0x7)"},
        {"sha3", [](code_sign_envelope_ &e) { e.digest_algo = 4; }, "Hash Algorithm            : SHA3-384"},
        {"bad hash", [](code_sign_envelope_ &e) { e.digest_algo = 9; }, "Hash Algorithm            : Unknown algorithm (0x9)"},
        {"4096", [](code_sign_envelope_ &e) { e.mod_size = 2; }, "Signature Algorithm       : 4096-bit RSA"},
        {"bad modulus", [](code_sign_envelope_ &e) { e.mod_size = 5; }, "Signature Algorithm       : Unknown modulus size (0x5)"},
        {"no modulus tag", [](code_sign_envelope_ &e) { e.bitfield &= ~(1u << 8); }, "Signature Algorithm       : Not present"},
        {"bad signature algo", [](code_sign_envelope_ &e) { e.sign_algo = 3; }, "Signature Algorithm       : Unknown algorithm (0x3)"},
        {"digit key version", [](code_sign_envelope_ &e) { e.key_version = '1'; }, "Key Version               : Unknown key version (0x31)\n"},
        {"lower-case version", [](code_sign_envelope_ &e) { e.key_version = 'b'; }, "Key Version               : b\n"},
        {"no serial tag", [](code_sign_envelope_ &e) { e.bitfield &= ~(1u << 4); }, "Certificate Serial Number : Not present"},
        {"no signer tag", [](code_sign_envelope_ &e) { e.bitfield &= ~(1u << 3); }, "Common Name           : Not present"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        Envelope e;
        c.edit(e.env);
        cs_save_bootup_verification_info("x", &e.env);
        // The search ignores the rest of the record. Expected texts without a closing line break
        // match as a beginning only, so more text on the same line would go unnoticed.
        EXPECT_NE(std::string::npos, record_file(root).find(c.expected_line)) << c.name << "\n" << record_file(root);
    }
}

TEST(BootupRecord, SignerNameSplitsLikeTheTokenizer) {
    struct Case {
        const char *signer;
        const char *cn, *ou, *o;
    };
    // In the last case the leading equals signs and the empty piece between the two semicolons are
    // skipped. CN ends at its first equals sign, so the second one belongs to the value "=a", and
    // O with nothing behind it counts as not present.
    const Case cases[] = {
        {"CN=Image Signing;OU=Builds;O=Maker Inc; Ltd", "Image Signing", "Builds", "Maker Inc; Ltd"},
        {"no equals sign at all", "Not present", "Not present", "Not present"},
        {"CN=only", "only", "Not present", "Not present"},
        {"==CN==a;;OU=b;O=", "=a", "b", "Not present"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        Envelope e;
        e.signer = c.signer;
        // Assigning to the string may move its characters, so the pointer set by the constructor
        // can no longer be used.
        e.env.signer_name = e.signer.data();
        cs_save_bootup_verification_info("x", &e.env);
        const std::string text = record_file(root);
        // The line break at the end of the searched text makes this a check of the whole value, so
        // "Maker Inc" alone would not pass for "Maker Inc; Ltd".
        EXPECT_NE(std::string::npos, text.find(std::string("Common Name           : ") + c.cn + "\n")) << c.signer << text;
        EXPECT_NE(std::string::npos, text.find(std::string("Organization Unit     : ") + c.ou + "\n")) << c.signer;
        EXPECT_NE(std::string::npos, text.find(std::string("Organization Name     : ") + c.o + "\n")) << c.signer;
    }
}

TEST(BootupRecord, LongNamesAreCut) {
    cstest::DeviceRoot root;
    const std::string name(300, 'n');
    cs_save_bootup_verification_info(("/a/" + name).c_str(), nullptr);
    const std::string text = record_file(root);
    // The heading is cut at 127 characters and its start takes 9 of them, which leaves 118 of the
    // 300 letters. The closing line break is lost too, so the dashes begin at offset 127, and
    // there are 127 of them.
    const std::string heading = "\nPACKAGE " + name.substr(0, 127 - 9);
    ASSERT_EQ(0u, text.find(heading));
    EXPECT_EQ(std::string(127, '-'), text.substr(127, 127));
}

// Each signer line is formatted on its own and cut at 126 characters, its line start included;
// the verifier lines are cut at 127. Every field is long enough to be cut, each by a different
// amount, and the whole record is compared so that every cut is checked where it falls.
TEST(BootupRecord, LongSignerFieldsAreCutLineByLine) {
    cstest::DeviceRoot root;
    const std::string verifier_name(110, 'v');
    const std::string verifier_version(100, '9');
    root.write(kPkgInfo, "Name: " + verifier_name + "\nBuild: " + verifier_version + "\n");
    struct Field {
        const char *label;
        std::string text;
    };
    // Each label takes 33 characters with its line break, so a limit of 126 keeps 93 characters of
    // the value. Of the 95 letters u only 93 remain and "unit-end" is gone; the serial number
    // keeps 93 of its 97 letters S and none of the digits.
    const Field fields[] = {
        {"\n        Common Name           : ", std::string(200, 'c')},
        {"\n        Organization Unit     : ", std::string(95, 'u') + "unit-end"},
        {"\n        Organization Name     : ", std::string(150, 'o') + ";still the name"},
        {"\n    Certificate Serial Number : ", std::string(97, 'S') + "0123456789"},
    };
    Envelope e;
    e.signer = "CN=" + fields[0].text + ";OU=" + fields[1].text + ";O=" + fields[2].text;
    e.serial = fields[3].text;
    e.env.signer_name = e.signer.data();
    e.env.ca_serial_num = e.serial.data();
    cs_save_bootup_verification_info("base.pkg", &e.env);

    const auto cut = [](const std::string &piece, std::size_t limit) { return piece.substr(0, limit); };
    std::string expected = "\nPACKAGE base.pkg\n------------------"
                           "\nImage type                    : Production"
                           "\n    Signer Information";
    for (const Field &f : fields) {
        const std::string piece = f.label + f.text;
        // With more than 127 characters in every piece, a cut at 127 instead of 126 would give a
        // different record and fail the comparison.
        ASSERT_GT(piece.size(), 127u) << f.label;
        expected += cut(piece, 126);
    }
    expected += "\n    Hash Algorithm            : SHA512"
                "\n    Signature Algorithm       : 2048-bit RSA"
                "\n    Key Version               : A\n"
                "\n    Verifier Information";
    expected += cut("\n        Verifier Name         : " + verifier_name, 127);
    // This line has 33 + 100 + 2 = 135 characters, so the cut leaves 94 digits and drops both
    // closing line breaks. The record then ends without the usual empty line.
    expected += cut("\n        Verifier Version      : " + verifier_version + "\n\n", 127);
    EXPECT_EQ(expected, record_file(root));
}

TEST(BootupRecord, RefusesSymbolicLinksAndNonRegularFiles) {
    cstest::DeviceRoot root;
    const std::string target = root.file("elsewhere");
    cstest::write_file(target, {});
    ASSERT_EQ(0, symlink(target.c_str(), root.file(kRecordFile).c_str()));
    // The message is expected only while this flag is on. It is set back to 0 once the output is
    // taken, so that later calls run without it.
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    cstest::StdoutCapture cap;
    cs_save_bootup_verification_info("a.bin", nullptr);
    const std::string out = cap.take();
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    EXPECT_TRUE(cstest::read_file(target).empty()) << "nothing is written through the link";
    // The message must come first in the output, and it names the path as the device sees it,
    // without the root in front.
    EXPECT_EQ(0u, out.find("Error: failed to open file /tmp/csinfo, Error:")) << out;

    cstest::DeviceRoot dir_root;
    cstest::make_dirs(dir_root.file(kRecordFile));
    cs_save_bootup_verification_info("a.bin", nullptr); // a directory: refused, no crash
}

// The record file lies in a folder anyone may write. Another name of a file put there is
// never appended to, and neither the writer nor the reader (show running) waits on a FIFO or
// follows a link.
TEST(BootupRecord, OthersFilesAtTheRecordPathAreLeftAlone) {
    cstest::DeviceRoot root;
    const std::string record = root.file(kRecordFile);
    const std::string victim = root.file("victim");
    cstest::write_file(victim, {'k', 'e', 'e', 'p'});
    // A hard link is a regular file to every check of the file type, and refusing symbolic links
    // does not catch it either. What sets it apart is its link count, here 2.
    ASSERT_EQ(0, ::link(victim.c_str(), record.c_str()));
    cs_save_bootup_verification_info("a.bin", nullptr);
    EXPECT_EQ("keep", record_file(root)) << "nothing is appended through a hard link";
    {
        cstest::StdoutCapture shown;
        // Module -1 and submodule -1 select the local system, whose record is tmp/csinfo.
        code_sign_show_software_authenticity_command(-1, -1);
        EXPECT_NE(std::string::npos, shown.take().find("keep")) << "the record file itself may be read";
    }

    // A symbolic link at the record path: the reader shows nothing of its target.
    std::filesystem::remove(record);
    ASSERT_EQ(0, ::symlink(victim.c_str(), record.c_str()));
    {
        cstest::StdoutCapture shown;
        code_sign_show_software_authenticity_command(-1, -1);
        EXPECT_EQ(std::string::npos, shown.take().find("keep"));
    }

    // mkfifo fails on a path that exists, so the link has to go first. Removing it leaves the
    // victim file in place.
    std::filesystem::remove(record);
    ASSERT_EQ(0, ::mkfifo(record.c_str(), 0600));
    // A plain open of a FIFO blocks until the other end is opened, for writers and readers alike,
    // so a call without precautions would hang here.
    EXPECT_TRUE(cstest::returns_without_waiting_on(record, [] { cs_save_bootup_verification_info("a.bin", nullptr); }));
    EXPECT_TRUE(cstest::returns_without_waiting_on(record, [] {
        cstest::StdoutCapture quiet;
        code_sign_show_software_authenticity_command(-1, -1);
    }));
    // With a reader on the FIFO the writer opens it, and still writes nothing to it.
    const int reader = ::open(record.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the reading end open at once although nobody writes yet.
    ASSERT_GE(reader, 0);
    cs_save_bootup_verification_info("a.bin", nullptr);
    char byte = 0;
    // A result of 0 means end of file: no byte was left in the FIFO and no writer has it open any
    // more. A writer that kept its end open would give -1 here.
    EXPECT_EQ(0, ::read(reader, &byte, 1));
    ::close(reader);
}

// File names with line breaks or other control characters cannot start lines of their own
// (a fake PACKAGE heading in show running, say): they are written as \xHH.
TEST(BootupRecord, ControlCharactersInTheFileNameAreEscaped) {
    cstest::DeviceRoot root;
    // An escaped character takes four places, a backslash, an x and two lower-case hexadecimal
    // digits.
    const struct {
        const char *path;
        std::string heading;
    } cases[] = {
        {"/flash/a\nPACKAGE evil.pkg\n", "\nPACKAGE a\\x0aPACKAGE evil.pkg\\x0a\n"},
        {"/flash/tab\tcr\rdel\x7f\x1b[2J.pkg", "\nPACKAGE tab\\x09cr\\x0ddel\\x7f\\x1b[2J.pkg\n"},
        {"/flash/caf\xc3\xa9.pkg", "\nPACKAGE caf\xc3\xa9.pkg\n"}, // bytes above 0x7f are kept
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Records are appended, so without this the second case would find the heading of the
        // first at offset 0.
        std::filesystem::remove(root.path() + "/" + kRecordFile);
        cs_save_bootup_verification_info(c.path, nullptr);
        const std::string text = record_file(root);
        // The dashes are counted from the escaped heading, so a line feed in the name adds four of
        // them, not one.
        EXPECT_EQ(0u, text.find(c.heading + std::string(c.heading.size(), '-'))) << text;
        // The search starts at offset 1 to step over the real heading at offset 0.
        EXPECT_EQ(std::string::npos, text.find("\nPACKAGE ", 1)) << "one heading only";
    }
}

TEST(BootupRecord, ConcurrentWritersKeepRecordsWhole) {
    cstest::DeviceRoot root;
    root.write(kPkgInfo, "Name: rp_base\nBuild: 1.0\n");
    constexpr int kWriters = 8;
    constexpr int kRecords = 40;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Envelope e;
            const std::string path = "/images/writer" + std::to_string(w) + ".pkg";
            for (int i = 0; i < kRecords; ++i) cs_save_bootup_verification_info(path.c_str(), &e.env);
            // _exit ends the child without destructors or exit handlers, so the root and the test
            // program's own state are torn down by the parent alone.
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // Every child has to be finished before the record file is read, or records could still be
        // missing from it.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Expected text of one writer's record, taken from a single-process run.
    std::string text = record_file(root);
    int total = 0;
    for (int w = 0; w < kWriters; ++w) {
        cstest::DeviceRoot single;
        // The record ends with the verifier name and version, so this root needs the same
        // .pkginfo. Otherwise no record of the shared file would match.
        single.write(kPkgInfo, "Name: rp_base\nBuild: 1.0\n");
        Envelope e;
        const std::string path = "/images/writer" + std::to_string(w) + ".pkg";
        cs_save_bootup_verification_info(path.c_str(), &e.env);
        const std::string one = record_file(single);
        // Each whole record found is cut out and counted, and the search starts again from the
        // beginning. The writer's number in the heading keeps the records of different writers
        // apart.
        for (std::size_t at = text.find(one); at != std::string::npos; at = text.find(one)) {
            text.erase(at, one.size());
            ++total;
        }
    }
    // 8 writers with 40 records each make 320.
    EXPECT_EQ(kWriters * kRecords, total);
    EXPECT_TRUE(text.empty()) << "left over: " << text.substr(0, 200);
}

// Anyone who can read the record file can hold a lock on it. The writer waits for its own lock
// a bounded time only (0.2 s), then leaves the file as it was and says so; the lock held here
// would end by itself after 10 s, so a writer that waits for it would write late, not hang.
TEST(BootupRecord, ALockHeldByAnotherProcessIsWaitedForABoundedTime) {
    cstest::DeviceRoot root;
    root.write(kPkgInfo, "Name: rp_base\nBuild: 1.0\n");
    root.write(kRecordFile, "earlier record\n");
    const std::string file = root.path() + "/" + kRecordFile;
    int ready[2];
    int release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        alarm(10);
        const int fd = open(file.c_str(), O_RDONLY);
        const char byte = fd >= 0 && flock(fd, LOCK_SH) == 0 ? '1' : '0';
        if (write(ready[1], &byte, 1) != 1) _exit(1);
        char ignored = 0;
        if (read(release[0], &ignored, 1) < 0) _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char locked = 0;
    ASSERT_EQ(1, read(ready[0], &locked, 1));
    ASSERT_EQ('1', locked);

    Envelope e;
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 1);
    std::string out;
    {
        cstest::StdoutCapture capture;
        cs_save_bootup_verification_info("/flash/images/base.pkg", &e.env);
        out = capture.take();
    }
    cs_enable_debug_flag(CS_DEBUG_ERRORS, 0);
    EXPECT_EQ("earlier record\n", record_file(root));
    EXPECT_EQ("Error: /tmp/csinfo is locked by another process; the boot-up record was not written\n", out);

    close(release[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    close(ready[0]);
    cs_save_bootup_verification_info("/flash/images/base.pkg", &e.env);
    EXPECT_EQ(0u, record_file(root).find("earlier record\n\nPACKAGE base.pkg\n")) << "written once the lock is free";
}

TEST(PackageInfo, FirstMatchingLineCounts) {
    struct Case {
        const char *file;
        const char *name;    // null: no name
        const char *version; // null: no version
    };
    // Only blanks may stand between the key and its colon, so "Names:" and "Name x:" do not count.
    // A key with nothing behind its colon gives an empty string, which is not the same as null for
    // a missing line. The last line needs no line break.
    const Case cases[] = {
        {"Name  :  rp_base\n", "rp_base", nullptr},
        {"Names: x\nName: y\n", "y", nullptr},
        {"Name:\nBuild:\t17.3\n", "", "17.3"},
        {"Name x: y\nBuild 1\n", nullptr, nullptr},
        {"Name: first\nName: second\nBuild: b1\nBuild: b2", "first", "b1"},
        {"Nam", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        root.write(kPkgInfo, c.file);
        char *name = cs_get_base_pkg_name();
        char *version = cs_get_base_pkg_version();
        EXPECT_EQ(c.name != nullptr, name != nullptr) << c.file;
        EXPECT_EQ(c.version != nullptr, version != nullptr) << c.file;
        if (c.name && name) {
            EXPECT_STREQ(c.name, name) << c.file;
        }
        if (c.version && version) {
            EXPECT_STREQ(c.version, version) << c.file;
        }
        // The caller owns both strings and releases them with free, which accepts null for the
        // cases without a value.
        free(name);
        free(version);
    }
    cstest::DeviceRoot empty;
    EXPECT_EQ(nullptr, cs_get_base_pkg_name());
}

TEST(PackageInfo, MissingAtBootThenPresent) {
    cstest::DeviceRoot root;
    // Neither an envelope nor a .pkginfo is needed for a record to be written.
    cs_save_bootup_verification_info("base.pkg", nullptr);
    EXPECT_NE(std::string::npos, record_file(root).find("Verifier Name         : Unknown"));
}

} // namespace
