// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"

#include <string>

namespace {

// The capture has to exist before the command runs, and take() hands back the whole output, so
// callers can compare it exactly and notice extra lines.
std::string show_file(const char *argument) {
    cstest::StdoutCapture capture;
    code_sign_show_software_authenticity_url_command(argument);
    return capture.take();
}

// The signer block that the report prints after the file name line.
std::string signer_block() {
    const std::string s = "\nImage type                    : Production"
                          "\n    Signer Information"
                          "\n        Common Name           : CodeSign Development Signing"
                          "\n        Organization Unit     : Packages"
                          "\n        Organization Name     : Talvo Systems"
                          "\n    Certificate Serial Number : 01"
                          "\n    Hash Algorithm            : SHA512"
                          "\n    Signature Algorithm       : 2048-bit RSA"
                          "\n    Key Version               : A\n";
    return s.substr(1); // the first line has no line start of its own
}

TEST(UrlReport, SignedPackageShowsTheFileNameAndItsSigner) {
    cmdtest::DemoDevice device;
    EXPECT_EQ("\nFile Name                     : bootflash:images/demo.pkg\n" + signer_block(),
              show_file("bootflash:images/demo.pkg"));
    // The standby prefix leads to the same signer details. Only the name line differs, since the
    // prefix is printed and not reduced to the plain device name.
    EXPECT_EQ("\nFile Name                     : stby-bootflash:images/demo.pkg\n" + signer_block(),
              show_file("stby-bootflash:images/demo.pkg"))
        << "the name as the operator wrote it";
}

TEST(UrlReport, RemoteFilesAreNeverRead) {
    cmdtest::DemoDevice device;
    // Even where a local device of that name holds a signed package.
    for (const char *device_name : {"tftp", "ftp", "scp", "rcp"}) {
        // With a valid package at the matching path, reading it would print a signer block. The
        // error expected below therefore shows that the prefix alone decides the refusal.
        cmdtest::signed_package(device.file(std::string(device_name) + "/host/file"));
    }
    for (const char *name : {"tftp:host/file", "ftp:host/file", "scp:host/file", "rcp:host/file"}) {
        EXPECT_EQ("%Error processing " + std::string(name) + ": Unsupported operation\n", show_file(name));
    }
}

TEST(UrlReport, FailuresNameTheFileAsWritten) {
    cmdtest::DemoDevice device;
    device.write("bootflash/unsigned.pkg", cmdtest::image(144, {}, 512));
    const std::string no_version = device.file("bootflash/no-version.pkg");
    cmdtest::signed_package(no_version, {"--order", "3,7,8,9,10,11"}); // no key version tag
    // Rows of this table only: case tables elsewhere share their form, not their columns.
    struct Case {
        const char *name;
        std::string output;
    };
    // The last row has no device prefix, so it fails before a file is looked up and prints two
    // lines: one about the name's format, then the usual error line.
    const Case cases[] = {
        {"bootflash:unsigned.pkg", "%Error processing bootflash:unsigned.pkg: Digital signature is not present\n"},
        {"bootflash:missing.pkg", "%Error processing bootflash:missing.pkg: Failure in opening the file\n"},
        {"bootflash:no-version.pkg",
         "%Error processing bootflash:no-version.pkg: Signature envelope has missing fields\n"},
        {"demo.pkg", "Filename demo.pkg is not in QUOR format\n"
                     "%Error processing demo.pkg: Invalid paramter value passed by caller\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.output, show_file(c.name)) << c.name;
    }
}

TEST(UrlReport, EnvelopeDebugDumpsTheRecordFirst) {
    cmdtest::DemoDevice device;
    cs_enable_debug_flag(CS_DEBUG_ENVELOPE, 1);
    const std::string output = show_file("bootflash:images/demo.pkg");
    // The debug flags are global and outlive the test, so the flag is cleared before the checks. A
    // failing ASSERT returns at once and would otherwise leave it set for later tests.
    cs_enable_debug_flag(CS_DEBUG_ENVELOPE, 0);
    const std::size_t dump = output.find("Signature Envelope");
    const std::size_t name = output.find("File Name                     : ");
    ASSERT_NE(std::string::npos, dump);
    // Both are offsets into one captured string, so the smaller one was printed first.
    EXPECT_LT(dump, name);
}

} // namespace
