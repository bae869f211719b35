// Verification through the tool: device packages, ELF programs, envelopes at an offset; exit
// codes, report text and the --json record.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

namespace tooltest {
namespace {

// The digest cs-sign reports for what it signed (the verifier's digest of the object).
std::string signed_digest(const std::string &cs_sign_json) { return parse_json(cs_sign_json)["digest"].str(); }

TEST(ToolVerify, DemoPackageOnACopyOfTheDemoDevice) {
    const DeviceCopy device;
    const RunResult r = device.run({"verify", "bootflash:images/demo.pkg"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("Digital signature successfully verified in file bootflash:images/demo.pkg\n", r.out);
    EXPECT_EQ("0", cmdtest::read_text(device.at("bootflash/cs_verify_rc.txt")));

    const RunResult standby = device.run({"--verbose", "verify", "stby-bootflash:images/demo.pkg"});
    EXPECT_EQ(0, standby.status);
    EXPECT_TRUE(contains(standby.out, "\nStarting image verification\n"));
    EXPECT_TRUE(contains(standby.out, "Computed Hash   SHA2: "));
}

TEST(ToolVerify, JsonRecordsTheOutcomeTheSignerAndTheDigest) {
    const DeviceCopy device;
    const std::string package = device.at("bootflash/images/fresh.pkg");
    const std::string signed_json = cmdtest::cs_sign({"sign-package", "--out", package, "--key",
                                                      cmdtest::dev_key("dev-production-1"), "--json", "--signer",
                                                      "CN=Tool \"Test\";OU=JSON\\Unit;O=Talvo Systems"});
    const RunResult r = device.run({"verify", "bootflash:images/fresh.pkg", "--json"});
    EXPECT_EQ(0, r.status);
    const Json j = json_output(r);
    EXPECT_EQ("verify", j["command"].str());
    EXPECT_EQ("bootflash:images/fresh.pkg", j["file"].str());
    EXPECT_EQ(package, j["path"].str());
    EXPECT_EQ(0, j["status"].integer());
    EXPECT_EQ("No error", j["status_text"].str());
    const Json signed_record = parse_json(signed_json);
    EXPECT_EQ(signed_record["envelope_offset"].integer(), j["envelope"]["offset"].integer());
    EXPECT_EQ(signed_record["envelope_size"].integer(), j["envelope"]["size"].integer());
    EXPECT_EQ(signed_digest(signed_json), j["digest"].str());
    const Json &signer = j["signer"];
    EXPECT_EQ("CN=Tool \"Test\";OU=JSON\\Unit;O=Talvo Systems", signer["signer_name"].str());
    EXPECT_EQ("Tool \"Test\"", signer["common_name"].str());
    EXPECT_EQ("JSON\\Unit", signer["organization_unit"].str());
    EXPECT_EQ("Talvo Systems", signer["organization_name"].str());
    EXPECT_EQ(1, signer["key_type"].integer());
    EXPECT_EQ("Production", signer["key_type_name"].str());
    EXPECT_EQ("A", signer["key_version"].str());
    EXPECT_EQ("SHA512", signer["hash_algorithm"].str());
    EXPECT_TRUE(signer["key_id"].is_null());
    // The library's report went to standard error, not into the JSON.
    EXPECT_TRUE(contains(r.err, "Digital signature successfully verified in file bootflash:images/fresh.pkg"));
    EXPECT_EQ("0", cmdtest::read_text(device.at("bootflash/cs_verify_rc.txt")));
}

TEST(ToolVerify, FailuresExitWithTheirStatus) {
    const DeviceCopy device;
    Bytes corrupted = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    corrupted.back() ^= 1;
    cstest::write_file(device.at("bootflash/images/bad.pkg"), corrupted);
    cstest::write_file(device.at("bootflash/images/unsigned.pkg"), cmdtest::image(144, {}, 512));
    struct Case {
        std::string name;
        int status;
        bool has_signer;
        bool has_digest;
    };
    const Case cases[] = {
        {"bootflash:images/bad.pkg", 19, true, true},
        {"bootflash:images/unsigned.pkg", 4, false, false},
        {"bootflash:images/missing.pkg", 15, false, false},
        {"images/demo.pkg", 15, false, false}, // not in device notation
    };
    for (const Case &c : cases) {
        const RunResult text = device.run({"verify", c.name});
        EXPECT_EQ(c.status, text.status) << c.name;
        EXPECT_TRUE(contains(text.out, "%Error verifying " + c.name + ": ")) << c.name << "\n" << text.out;
        EXPECT_EQ(std::to_string(c.status), cmdtest::read_text(device.at("bootflash/cs_verify_rc.txt")));

        const RunResult json = device.run({"--json", "verify", c.name});
        EXPECT_EQ(c.status, json.status) << c.name;
        const Json j = json_output(json);
        EXPECT_EQ(c.status, j["status"].integer());
        EXPECT_EQ(c.has_signer, !j["signer"].is_null()) << c.name;
        EXPECT_EQ(c.has_digest, !j["digest"].is_null()) << c.name;
        if (c.has_digest) {
            EXPECT_TRUE(is_hex_digest(j["digest"].str()));
        }
    }
}

class ToolVerifyFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (cstest::run_program(cstest::c_compiler(), {"--version"}).status != 0) GTEST_SKIP() << "no C compiler";
        const std::string source = dir.file("hello.c");
        const std::string text = "#include <stdio.h>\nint main(void) { puts(\"hello from a signed program\"); return 0; }\n";
        cstest::write_file(source, Bytes(text.begin(), text.end()));
        const RunResult cc = cstest::run_program(cstest::c_compiler(), {"-o", program, source});
        ASSERT_EQ(0, cc.status) << cc.err;
        unsigned_copy = cstest::read_file(program);
        signed_json = cmdtest::cs_sign({"sign-elf", "--in", program, "--key", cmdtest::dev_key("dev-production-1"), "--json"});
    }
    cstest::TempDir dir;
    const std::string program = dir.file("hello");
    Bytes unsigned_copy;
    std::string signed_json;
};

TEST_F(ToolVerifyFile, SignedElfProgramFoundByItsNote) {
    const DeviceCopy device;
    const RunResult ran = cmdtest::run_target(program, {});
    EXPECT_EQ("hello from a signed program\n", ran.out) << "signing leaves the program runnable";

    const RunResult r = device.run({"verify-file", program});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("Digital signature successfully verified in file " + program + "\n", r.out);

    const RunResult json = device.run({"verify-file", program, "--json"});
    EXPECT_EQ(0, json.status);
    const Json j = json_output(json);
    const Json s = parse_json(signed_json);
    EXPECT_EQ(s["envelope_offset"].integer(), j["envelope"]["offset"].integer());
    EXPECT_EQ(s["envelope_size"].integer(), j["envelope"]["size"].integer());
    EXPECT_EQ(signed_digest(signed_json), j["digest"].str());
    EXPECT_EQ("Development", j["signer"]["organization_unit"].str());

    // The same envelope named by its place.
    const RunResult at = device.run({"verify-file", program, "--offset", std::to_string(s["envelope_offset"].integer()),
                                     "--size", std::to_string(s["envelope_size"].integer())});
    EXPECT_EQ(0, at.status) << at.out;
}

TEST_F(ToolVerifyFile, ChangedUnsignedAndNonElfFiles) {
    const DeviceCopy device;
    Bytes changed = cstest::read_file(program);
    changed[changed.size() / 3] ^= 0x10;
    cstest::write_file(dir.file("changed"), changed);
    cstest::write_file(dir.file("unsigned"), unsigned_copy);
    cstest::write_file(dir.file("text"), Bytes(100, 'x'));
    struct Case {
        std::string path;
        int status;
    };
    const Case cases[] = {
        {dir.file("changed"), 19},
        {dir.file("unsigned"), 4},
        {dir.file("missing"), 15},
    };
    for (const Case &c : cases) {
        const RunResult r = device.run({"verify-file", c.path});
        EXPECT_EQ(c.status, r.status) << c.path << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "%Error verifying " + c.path + ": ")) << r.out;
        EXPECT_EQ(c.status, json_output(device.run({"verify-file", c.path, "--json"}))["status"].integer());
    }
    const RunResult text = device.run({"verify-file", dir.file("text")});
    EXPECT_NE(0, text.status);
    EXPECT_LT(text.status, kUsage);
}

TEST(ToolVerifyFileOffset, EnvelopeAnywhereAndTheBuiltInKeys) {
    cstest::TempDir dir;
    const std::string data = dir.file("data.bin");
    cstest::write_file(data, Bytes(5000, 0x42));
    const Json s = parse_json(cmdtest::cs_sign(
        {"sign-file", "--in", data, "--offset", "1000", "--key", cmdtest::dev_key("dev-production-2"), "--json"}));
    const std::string offset = std::to_string(s["envelope_offset"].integer());
    const std::string size = std::to_string(s["envelope_size"].integer());
    ASSERT_EQ("1000", offset);

    const DeviceCopy device;
    EXPECT_EQ(0, device.run({"verify-file", data, "--offset", offset, "--size", size}).status);
    EXPECT_EQ(3, device.run({"verify-file", data, "--offset", "4999", "--size", size}).status) << "past the end";

    // A device whose only key storage is its rollover key: the primary keys then come from the
    // images built into the library, the rollover key that checks them from the device.
    std::filesystem::remove(device.at("platform/keystore/0"));
    std::filesystem::remove(device.at("platform/keystore/2"));
    EXPECT_NE(0, device.run({"verify-file", data, "--offset", offset, "--size", size}).status);
    const RunResult builtin =
        device.run({"--software-keys", "--json", "verify-file", data, "--offset", offset, "--size", size});
    EXPECT_EQ(0, builtin.status) << builtin.err;
    const Json j = json_output(builtin);
    EXPECT_EQ(512, j["operation_type"].integer());
    EXPECT_EQ(s["digest"].str(), j["digest"].str());
}

} // namespace
} // namespace tooltest
