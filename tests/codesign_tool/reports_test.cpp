// The reports, the package commands and the envelope dump through the tool.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

namespace tooltest {
namespace {

TEST(ToolShow, KeysRunningSoftwareAndFile) {
    const DeviceCopy device;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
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
    EXPECT_FALSE(std::filesystem::exists(device.at("bootflash/cs_verify_rc.txt")));
}

TEST(ToolShow, LdwmRommonBoard) {
    const DeviceCopy device("device-ldwm");
    const RunResult r = device.run({"show", "running"});
    EXPECT_EQ(0, r.status);
    for (const std::string text :
         {"\n        Organization Unit     : QUOR-LV", "\n    LDWM Algorithm            : ",
          "\n    Hash Algorithm            : SHA256\n    Signature Algorithm       : LDWM (m=20, w=4, k=4, h=10)"}) {
        EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    }
    EXPECT_FALSE(contains(r.out, "HMAC-SHA256"));
}

// A package with its detached envelope, split from what cs-sign sign-file signs.
void write_vman_package(const DeviceCopy &device, const std::string &package, const std::string &envelope) {
    const std::string source = device.at("payload");
    cstest::write_file(source, Bytes(4000, 0x61));
    const Json s = parse_json(cmdtest::cs_sign({"sign-file", "--in", source, "--out", device.at("joined"), "--key",
                                                cmdtest::dev_key("dev-production-1"), "--json"}));
    const Bytes joined = cstest::read_file(device.at("joined"));
    const auto at = static_cast<std::ptrdiff_t>(s["envelope_offset"].integer());
    cstest::write_file(package, Bytes(joined.begin(), joined.begin() + at));
    cstest::write_file(envelope, Bytes(joined.begin() + at, joined.end()));
}

TEST(ToolPackage, ShowAndVerifyDeleteBothFilesKeepDoesNot) {
    const DeviceCopy device;
    const std::string package = device.at("vm.pkg");
    const std::string envelope = device.at("vm.sig");
    const auto present = [&] { return std::filesystem::exists(package) || std::filesystem::exists(envelope); };

    write_vman_package(device, package, envelope);
    const RunResult show = device.run({"package", "show", package, envelope, "--name", "harddisk:vm.pkg"});
    EXPECT_EQ(0, show.status);
    EXPECT_TRUE(contains(show.out, "\nFile Name                     : harddisk:vm.pkg\nImage type                    : Production"));
    EXPECT_FALSE(present());

    write_vman_package(device, package, envelope);
    const RunResult verify = device.run({"package", "verify", package, envelope});
    EXPECT_EQ(0, verify.status);
    EXPECT_EQ("Digital signature successfully verified in file " + package + "\n", verify.out);
    EXPECT_FALSE(present());

    write_vman_package(device, package, envelope);
    Bytes bytes = cstest::read_file(package);
    bytes[10] ^= 1;
    cstest::write_file(package, bytes);
    const RunResult keep = device.run({"package", "verify", package, envelope, "--keep", "--json"});
    EXPECT_EQ(19, keep.status) << "the verification status";
    const Json j = json_output(keep);
    EXPECT_EQ(19, j["status"].integer());
    EXPECT_FALSE(j["files_deleted"].boolean);
    EXPECT_TRUE(is_hex_digest(j["digest"].str()));
    EXPECT_EQ("Development", j["signer"]["organization_unit"].str());
    EXPECT_TRUE(present());

    const RunResult command = device.run({"package", "verify", package, envelope, "--json"});
    EXPECT_EQ(0, command.status) << "the command's result is the parse status";
    const Json c = json_output(command);
    EXPECT_EQ(0, c["status"].integer());
    EXPECT_TRUE(c["files_deleted"].boolean);
    EXPECT_EQ(j["digest"].str(), c["digest"].str());
    EXPECT_TRUE(contains(command.err, "%Error verifying " + package + ": Digital signature verification failure\n"));
    EXPECT_FALSE(present());

    const RunResult missing = device.run({"package", "verify", package, envelope});
    EXPECT_EQ(15, missing.status);
}

TEST(ToolDumpEnvelope, PackageElfAndRawEnvelope) {
    const DeviceCopy device;
    const std::string envelope = device.at("platform/entity/0/envelope");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {{"dump-envelope", device.at("bootflash/images/demo.pkg")}, 0, "Signature Envelope"},
        {{"dump-envelope", envelope, "--offset", "0"}, 0, "Organization Unit     : System Image"},
        {{"dump-envelope", device.at("sys/bus/platform/devices/cpld/board_subtype")}, 9, "%Error processing "},
        {{"dump-envelope", device.at("bootflash/images/demo.pkg"), "--offset", "0", "--size", "100"}, 1, ""},
    };
    for (const Case &c : cases) {
        const RunResult r = device.run(c.args);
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
    EXPECT_EQ(kUsage, device.run({"dump-envelope", envelope, "--offset", "100000"}).status);
    EXPECT_EQ(kToolError, device.run({"dump-envelope", device.at("missing")}).status);
}

} // namespace
} // namespace tooltest
