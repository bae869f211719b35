// SPDX-License-Identifier: Apache-2.0
// The reports, the package commands and the envelope dump through the tool.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

namespace tooltest {
namespace {

// Runs the codesign tool on copies of the demo devices and checks the exit status, the report text
// and the JSON record of show, package and dump-envelope. Each test makes its own device folder,
// so what one test deletes or changes does not reach another. The package tests start from
// write_vman_package, which signs a payload and splits the result into a package and its envelope;
// they then look at the output and at which of the two files are left. The last test takes
// storages away from the device root, or starts from an empty one, and expects messages that name
// what is absent.
TEST(ToolShow, KeysRunningSoftwareAndFile) {
    const DeviceCopy device;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    // Each text is searched for as a substring. A leading line feed ties it to the start of a
    // line, and a text that spans lines also fixes their order and that nothing stands between
    // them.
    const Case cases[] = {
        {{"show", "keys"},
         {"\nPublic Key #1 Information\n-------------------------\nKey Type                  : Production  (Primary)",
          "Public Key #3 Information", "Product Name         : CS DEV PROD 2",
          "Public Key #4 Information\n-------------------------\nKey Type                  : Rollover  (Revocation)",
          "Public Key #6 Information\n-------------------------\nKey Type                  : Production  (Backup)"}},
        {{"show", "running"},
         {"\nSYSTEM IMAGE\n------------\nImage type                    : Production",
          "\n        Organization Unit     : System Image",
          "\n        Verifier Name         : MONLIB\n        Verifier Version      : 17.3.1",
          "\nROMMON\n------\n", "\nMicroloader\n-----------\n", "HMAC-SHA256", "\n        Verifier Name         : Hardware Anchor",
          "\nQUOR IMAGE\n----------\nImage type                    : Special"}},
        {{"show", "file", "bootflash:images/demo.pkg"},
         {"\nFile Name                     : bootflash:images/demo.pkg\nImage type                    : Production",
          "Organization Unit     : Packages"}},
    };
    for (const Case &c : cases) {
        const RunResult r = device.run(c.args);
        EXPECT_EQ(0, r.status) << c.args[1];
        for (const std::string &text : c.shown) EXPECT_TRUE(contains(r.out, text)) << c.args[1] << ": " << text << "\n" << r.out;
    }
    // The three reports above ran on this same copy, so this shows that none of them leaves the
    // result file that verify writes.
    EXPECT_FALSE(std::filesystem::exists(device.at("bootflash/cs_verify_rc.txt")));
}

TEST(ToolShow, LdwmRommonBoard) {
    const DeviceCopy device("device-ldwm");
    const RunResult r = device.run({"show", "running"});
    EXPECT_EQ(0, r.status);
    // The line feed at the front fixes the indentation as well: eight blanks before the unit, four
    // before the algorithm lines.
    for (const std::string text :
         {"\n        Organization Unit     : QUOR-LV", "\n    LDWM Algorithm            : ",
          "\n    Hash Algorithm            : SHA256\n    Signature Algorithm       : LDWM (m=20, w=4, k=4, h=10)"}) {
        EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    }
    // The same command on the default device must show this text (see the test above), so its
    // absence here is what tells the two boards' reports apart.
    EXPECT_FALSE(contains(r.out, "HMAC-SHA256"));
}

TEST(ToolPackage, FilesStayUnlessConsumed) {
    const DeviceCopy device;
    const std::string package = device.at("vm.pkg");
    const std::string envelope = device.at("vm.sig");
    // present and gone are not opposites: with one of the two files deleted both are false.
    // Checking both below therefore catches a deletion that stops halfway.
    const auto present = [&] { return std::filesystem::exists(package) && std::filesystem::exists(envelope); };
    const auto gone = [&] { return !std::filesystem::exists(package) && !std::filesystem::exists(envelope); };
    write_vman_package(device, package, envelope);

    for (const bool consume : {false, true}) {
        // The files are given by their paths in the copy, while --name supplies the name the
        // report prints as the file name.
        std::vector<std::string> args = {"package", "show", package, envelope, "--name", "harddisk:vm.pkg"};
        if (consume) args.emplace_back("--consume");
        const RunResult show = device.run(args);
        EXPECT_EQ(0, show.status);
        EXPECT_TRUE(contains(show.out, "\nFile Name                     : harddisk:vm.pkg\nImage type                    : Production"));
        // Without --consume present() must be true and gone() false; with it the other way round.
        EXPECT_EQ(!consume, present()) << "consume " << consume;
        EXPECT_EQ(consume, gone());
        // The consuming pass has deleted both files, and the verify runs after the loop need them
        // again.
        write_vman_package(device, package, envelope);
    }

    // Neither --keep nor --consume is given here, so this checks the default, which leaves both
    // files in place.
    const RunResult verify = device.run({"package", "verify", package, envelope});
    EXPECT_EQ(0, verify.status);
    EXPECT_EQ("Digital signature successfully verified in file " + package + "\n", verify.out);
    EXPECT_TRUE(present());
    const Json good = json_output(device.run({"--json", "package", "verify", package, envelope}));
    EXPECT_EQ(0, good["status"].integer());
    EXPECT_FALSE(good["files_deleted"]["package"].boolean);
    EXPECT_FALSE(good["files_deleted"]["envelope"].boolean);
}

// A tampered package: the exit status and the JSON status are the verification's, reported in
// one line, whether the files are consumed or not.
TEST(ToolPackage, TamperedPackageFailsOnce) {
    const DeviceCopy device;
    const std::string package = device.at("vm.pkg");
    const std::string envelope = device.at("vm.sig");
    write_vman_package(device, package, envelope);
    Bytes bytes = cstest::read_file(package);
    // The envelope is a file of its own and stays whole. It still parses and names its signer
    // below, and the failure comes from the digest alone.
    bytes[10] ^= 1;
    cstest::write_file(package, bytes);
    // Compared as the whole output, so a second line about the same failure would fail the test.
    const std::string failure = "%Error verifying " + package + ": Digital signature verification failure\n";

    const RunResult text = device.run({"package", "verify", package, envelope});
    EXPECT_EQ(19, text.status);
    EXPECT_EQ(failure, text.out);

    // With --json the report text moves to standard error and into the field "text", which leaves
    // standard output as the one JSON line that json_output accepts.
    const RunResult kept = device.run({"package", "verify", package, envelope, "--keep", "--json"});
    EXPECT_EQ(19, kept.status);
    const Json j = json_output(kept);
    EXPECT_EQ(19, j["status"].integer());
    EXPECT_EQ("Digital signature verification failure", j["status_text"].str());
    // parse_status speaks for the envelope and status for the verification, so 0 and 19 stand side
    // by side in one record.
    EXPECT_EQ(0, j["parse_status"].integer());
    EXPECT_TRUE(is_hex_digest(j["digest"].str()));
    EXPECT_EQ("Development", j["signer"]["organization_unit"].str());
    EXPECT_EQ(2048, j["signer"]["modulus_bits"].integer());
    EXPECT_EQ(failure, j["text"].str());
    EXPECT_EQ(failure, kept.err);

    // A failed verification does not hold back --consume: the envelope parsed, so both files go.
    // This run has to come last, as nothing is left to verify after it.
    const RunResult consumed = device.run({"package", "verify", package, envelope, "--consume", "--json"});
    EXPECT_EQ(19, consumed.status);
    const Json c = json_output(consumed);
    EXPECT_EQ(19, c["status"].integer());
    EXPECT_TRUE(c["files_deleted"]["package"].boolean);
    EXPECT_TRUE(c["files_deleted"]["envelope"].boolean);
    // The kept run hashed the same changed bytes, so equal digests show that the hashing was
    // complete although the files are gone.
    EXPECT_EQ(j["digest"].str(), c["digest"].str());
    EXPECT_FALSE(std::filesystem::exists(package));
    EXPECT_FALSE(std::filesystem::exists(envelope));
}

// What is not a package and its envelope is never deleted, and says why in one line.
TEST(ToolPackage, NothingDeletedForWhatIsNoPackage) {
    const DeviceCopy device;
    const std::string package = device.at("vm.pkg");
    const std::string envelope = device.at("vm.sig");
    write_vman_package(device, package, envelope);
    const std::string junk = device.at("junk.sig");
    cstest::write_file(junk, Bytes(300, 0x55));
    const std::string folder = device.at("bootflash/images");

    // Here the package is good and the envelope is not; the directory run below turns this round,
    // so each of the two roles is tested with --consume.
    const RunResult unparsed = device.run({"package", "verify", package, junk, "--consume"});
    EXPECT_NE(0, unparsed.status);
    // The exact status is left open. The tool's own codes start at kUsage (100), so a lower one
    // means that the command line was accepted and the processing failed.
    EXPECT_LT(unparsed.status, kUsage);
    // Position 0 means that the output starts with this text; a text that is not found gives npos
    // and fails as well.
    EXPECT_EQ(0u, unparsed.out.find("%Error processing " + junk + ": ")) << unparsed.out;
    EXPECT_EQ(1, std::count(unparsed.out.begin(), unparsed.out.end(), '\n'));

    const RunResult directory = device.run({"package", "verify", folder, envelope, "--consume"});
    EXPECT_EQ(8, directory.status) << "Invalid Image";
    EXPECT_TRUE(contains(directory.err, folder + ": not a regular file (a directory)")) << directory.err;
    // Checked after both consuming runs, so the good package and the good envelope must have
    // outlived being paired with something wrong.
    for (const std::string &path : {package, junk, envelope, folder}) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST(ToolDumpEnvelope, PackageElfAndRawEnvelope) {
    const DeviceCopy device;
    const std::string envelope = device.at("platform/entity/0/envelope");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    // The first row gives no offset and leaves finding the envelope in the package to the tool;
    // the second names the start of a file that is itself an envelope.
    const Case cases[] = {
        {{"dump-envelope", device.at("bootflash/images/demo.pkg")}, 0, "Signature Envelope"},
        {{"dump-envelope", envelope, "--offset", "0"}, 0, "Organization Unit     : System Image"},
        {{"dump-envelope", device.at("sys/bus/platform/devices/cpld/board_subtype")}, 9, "%Error processing "},
        {{"dump-envelope", device.at("bootflash/images/demo.pkg"), "--offset", "0", "--size", "100"}, 1, ""},
    };
    for (const Case &c : cases) {
        const RunResult r = device.run(c.args);
        // In the table 1 marks a row where some failure below kUsage is enough. It is not the
        // expected exit code, and the row's empty text is not looked at.
        if (c.status == 1) {
            EXPECT_NE(0, r.status) << "the start of a package is no envelope";
            EXPECT_LT(r.status, kUsage);
            continue;
        }
        EXPECT_EQ(c.status, r.status) << c.args[1] << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.shown)) << c.args[1] << "\n" << r.out;
    }
    const Json j = json_output(device.run({"--json", "dump-envelope", envelope, "--offset", "0"}));
    EXPECT_EQ("System Image", j["signer"]["organization_unit"].str());
    EXPECT_EQ(0, j["envelope"]["offset"].integer());
    // This offset is answered with the usage code 100, whereas a file that does not open gets 15,
    // the same status verify gives for a missing file.
    EXPECT_EQ(kUsage, device.run({"dump-envelope", envelope, "--offset", "100000"}).status);
    EXPECT_EQ(15, device.run({"dump-envelope", device.at("missing")}).status) << "Failure in opening the file";
}

} // namespace
} // namespace tooltest

namespace tooltest {
namespace {

// A report of what the device root does not hold is refused, not shown empty.
TEST(ToolShow, WhatTheDeviceRootLacksIsNamed) {
    // A bare folder, not a DeviceCopy, whose run() would put its own --device in front. The cases
    // therefore carry the option themselves, in its one-word form.
    const cstest::TempDir empty;
    const std::string root = "--device=" + empty.path();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{root, "show", "keys"}, "has no key storage (platform/keystore/0, 1 and 2 are missing)"},
        {{root, "show", "running"}, "has neither platform/entity nor tmp/csinfo (no running software to show)"},
        {{root, "show", "running", "2/0"}, "has neither platform/module/2-0/entity nor tmp/csinfo.2-0"},
        {{root, "show", "file", "tftp:host/a.pkg"}, "tftp:host/a.pkg: remote files are not read (Unsupported operation)"},
    };
    for (const Case &c : cases) {
        const RunResult r = codesign(c.args);
        // The root is args[0], so args[2] is the report's name. The status is the tool's own error
        // code 101, and standard output stays empty, so no half report gets out.
        EXPECT_EQ(kToolError, r.status) << c.args[2];
        EXPECT_EQ("", r.out) << c.args[2];
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }

    // Only the primary storage: the report shows it and names the other two.
    const DeviceCopy device;
    std::filesystem::remove(device.at("platform/keystore/1"));
    std::filesystem::remove(device.at("platform/keystore/2"));
    // The two absent storages are notes on standard error and leave the status at 0, unlike the
    // root above that held no key storage at all.
    const RunResult keys = device.run({"show", "keys"});
    EXPECT_EQ(0, keys.status);
    EXPECT_TRUE(contains(keys.out, "Public Key #3 Information"));
    EXPECT_TRUE(contains(keys.err, "has no platform/keystore/1 (the revocation key storage (the rollover key)), which the report reads"));
    EXPECT_TRUE(contains(keys.err, "has no platform/keystore/2 (the backup key storage), which the report reads"));
}

} // namespace
} // namespace tooltest
