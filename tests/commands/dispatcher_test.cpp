// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "common/status_codes.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The demo device with a boot-up record for the local system and for module 2/0, and an
// entity 0 of module 2/0 signed under a name of its own.
class Dispatcher : public ::testing::Test {
protected:
    // The demo device is already copied when this runs, since members are built before SetUp. The
    // three sources get texts that cannot be confused (LOCAL, MODULE 2/0, Module Two), so output
    // shows which system a command read. A signing failure throws and so fails the test here.
    void SetUp() override {
        device.write("tmp/csinfo", "LOCAL BOOT RECORD\n");
        device.write("tmp/csinfo.2-0", "MODULE 2/0 BOOT RECORD\n");
        const std::string module_entity = device.file("platform/module/2-0/entity/0/envelope");
        cmdtest::cs_sign({"envelope", "--out", module_entity, "--signer", "CN=Module Two;OU=Linecard;O=Talvo Systems"});
        device.write("platform/module/2-0/entity/0/verifier-entity", "4\n");
    }

    struct Outcome {
        cs_status status;
        std::string output;
    };
    // Passes command and argument on unchanged, null included, with verbose output off. The status
    // is stored first, so that the captured text is taken only after the command has finished
    // printing.
    Outcome dispatch(const char *command, const char *argument) {
        cstest::StdoutCapture capture;
        const cs_status status = cs_show_commands(command, argument, 0);
        return {status, capture.take()};
    }

    // GoogleTest builds a new fixture object for each test, so every test starts from a fresh copy
    // and sees no files left by another.
    cmdtest::DemoDevice device;
};

TEST_F(Dispatcher, TheLastDigitSelectsTheCommand) {
    struct Case {
        const char *command;
        const char *argument;
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
    };
    // The texts in shown must all appear and those in not_shown must be absent, which catches a
    // command that prints the right section plus a wrong one. In the first row the words before
    // the 1 have no effect, and the row for 3 passes an argument that names nothing.
    const Case cases[] = {
        {"show software authenticity keys 1", "", {"Public Key #1 Information", "(Primary)", "(Revocation)"}, {"SYSTEM IMAGE"}},
        {"2", "bootflash:images/demo.pkg",
         {"\nFile Name                     : bootflash:images/demo.pkg\n", "Organization Unit     : Packages"},
         {"Public Key", "SYSTEM IMAGE"}},
        {"3", "ignored", {"LOCAL BOOT RECORD", "\nSYSTEM IMAGE\n------------\n", "Organization Unit     : System Image"},
         {"MODULE 2/0", "Module Two"}},
        {"4", "bootflash:images/demo.pkg",
         {"Digital signature successfully verified in file bootflash:images/demo.pkg\n"}, {"Public Key"}},
        {"5", "2/0", {"MODULE 2/0 BOOT RECORD", "Common Name           : Module Two"}, {"LOCAL BOOT RECORD"}},
        // No number in the designation: module -1, submodule -1, the local system.
        {"5", "standby", {"LOCAL BOOT RECORD", "Organization Unit     : System Image"}, {"MODULE 2/0", "Module Two"}},
    };
    for (const Case &c : cases) {
        const Outcome r = dispatch(c.command, c.argument);
        EXPECT_EQ(cs::status::kOk, r.status) << c.command;
        for (const std::string &text : c.shown) EXPECT_NE(std::string::npos, r.output.find(text)) << c.command << ": " << text << "\n" << r.output;
        for (const std::string &text : c.not_shown) EXPECT_EQ(std::string::npos, r.output.find(text)) << c.command << ": " << text;
    }
}

TEST_F(Dispatcher, OtherNumbersOnlyNameTheCommandAndTouchNothing) {
    struct Case {
        const char *command;
        const char *argument;
        std::string output;
    };
    // Output is compared whole, so a row also fails if anything is printed besides this one line.
    // The number is read from the last character alone: 10 counts as 0, not as 1, and show x has
    // no digit at all.
    const Case cases[] = {
        {"7", "bootflash:images/demo.pkg", "\ncommand 7 file name bootflash:images/demo.pkg"},
        {"show x", "2/0", "\ncommand show x file name 2/0"},
        {"10", "bootflash:images/demo.pkg", "\ncommand 10 file name bootflash:images/demo.pkg"}, // 0 is no command
        {"", "a", "\ncommand  file name a"},
        {nullptr, nullptr, "\ncommand Null file name Null"},
    };
    for (const Case &c : cases) {
        const Outcome r = dispatch(c.command, c.argument);
        EXPECT_EQ(cs::status::kOk, r.status);
        EXPECT_EQ(c.output, r.output);
    }
    // A run of command 4 would have left this file behind, so its absence shows that no row
    // reached verification.
    EXPECT_FALSE(std::filesystem::exists(device.at("bootflash/cs_verify_rc.txt"))) << "only verification writes it";
}

TEST_F(Dispatcher, OnlyVerificationReturnsItsStatus) {
    // A header length of 144 ends the header exactly where its TLVs would begin, so there is no
    // room for an envelope and verification reports 4, signature not present. The rest of the 512
    // bytes is zeros.
    device.write("bootflash/unsigned.pkg", cmdtest::image(144, {}, 512));
    EXPECT_EQ(4u, dispatch("4", "bootflash:unsigned.pkg").status);
    // Showing a file returns 0 for the unsigned package and for the missing one alike, so a caller
    // cannot tell from the status that it failed; verification gives 4 and 15 for the same two
    // names.
    EXPECT_EQ(0u, dispatch("2", "bootflash:unsigned.pkg").status);
    EXPECT_EQ(0u, dispatch("2", "bootflash:missing.pkg").status);
    EXPECT_EQ(15u, dispatch("4", "bootflash:missing.pkg").status);
}

} // namespace
