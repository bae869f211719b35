// SPDX-License-Identifier: Apache-2.0
// Signed hashes and the self-tests through the tool.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

namespace tooltest {
namespace {

// Drops line feeds from the end, so "QUJD\n\n" becomes "QUJD", and text of line feeds alone
// becomes empty. The signatures go on as command arguments and are joined to a line break of the
// test's own below, so they must not carry one already.
std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(ToolVerifyHash, SignatureOfAHashAgainstTheDeviceKeys) {
    const DeviceCopy device;
    // 64 + 64 = 128 hex digits, which is 64 bytes, the length of a SHA-512 digest. The other hash
    // has the same length (127 + 1), so its case fails on the signature and not on the form of the
    // hash.
    const std::string hash = std::string(64, '1') + std::string(64, 'e');
    const std::string other = std::string(127, '0') + "1";
    const std::string signature =
        trimmed(cmdtest::cs_sign({"sign-hash", "--key", cmdtest::dev_key("dev-production-1"), "--hash", hash}));
    const std::string special =
        trimmed(cmdtest::cs_sign({"sign-hash", "--key", cmdtest::dev_key("dev-special"), "--hash", hash}));
    cmdtest::cs_sign({"sign-hash", "--key", cmdtest::dev_key("dev-production-1"), "--hash", hash, "--out",
                      device.at("signature.b64")});
    cstest::write_file(device.at("signature.txt"), Bytes(signature.begin(), signature.end()));
    // A file ending in a line break, as `echo` writes it.
    const std::string with_newline = signature + "\n";
    cstest::write_file(device.at("signature.nl"), Bytes(with_newline.begin(), with_newline.end()));

    // The arguments follow the command name in a fixed order: the value of --hash at index 1 and
    // the signature at index 3. The checks in the loop index by position, so a new case must keep
    // that order.
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--hash", hash, "--signature", signature}, 0},
        {{"--hash", hash, "--signature", "@" + device.at("signature.b64")}, 0},
        {{"--hash", hash, "--signature", "@" + device.at("signature.nl")}, 0},
        {{"--hash", hash, "--signature", special}, 0}, // any key type
        {{"--hash", other, "--signature", signature}, 19},
        {{"--hash", hash, "--signature", signature, "--product", "CODESIGN DEV PRODUCTION 1"}, 0},
        {{"--hash", hash, "--signature", signature, "--product", "SOMEONE ELSE"}, 29},
        {{"--hash", hash, "--signature", "abc"}, 3}, // decodes to no byte
    };
    for (const Case &c : cases) {
        // With the command name in front, the hash moves from index 1 to index 2, where the JSON
        // check reads it.
        std::vector<std::string> args = {"verify-hash"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = device.run(args);
        EXPECT_EQ(c.status, r.status) << c.args[3] << "\n" << r.out << r.err;
        // The whole standard output is compared, including the leading line break. A status other
        // than 0, 19 or 29 falls to the last message, so a case with a new status needs a branch
        // of its own here.
        EXPECT_EQ(c.status == 0 ? "\nHash signature successfully verified\n"
                                : std::string("\n%Error verifying hash signature: ") +
                                      (c.status == 19 ? "Digital signature verification failure\n"
                                                      : c.status == 29 ? "No keys for the specific key type found\n"
                                                                       : "Invalid paramter value passed by caller\n"),
                  r.out);

        // The same arguments run again as JSON, so the status inside the report is held against
        // the one the text run was checked for.
        args.push_back("--json");
        const RunResult json = device.run(args);
        EXPECT_EQ(c.status, json.status);
        const Json j = json_output(json);
        EXPECT_EQ(c.status, j["status"].integer());
        EXPECT_EQ(args[2], j["hash"].str());
    }
}

TEST(ToolVerifyHash, HashOfAFileAndTheBuiltInKeys) {
    const DeviceCopy device;
    const std::string data = device.at("data.bin");
    // The file is given by name both to the signing and to the verification, so each side has to
    // compute the hash from its content; no digest is passed between them.
    cstest::write_file(data, Bytes(100000, 0x33));
    const std::string signature =
        trimmed(cmdtest::cs_sign({"sign-hash", "--key", cmdtest::dev_key("dev-production-2"), "--data", data}));
    EXPECT_EQ(0, device.run({"verify-hash", "--data", data, "--signature", signature}).status);

    // The verification above passed with these two entries in place, so the failure that follows
    // comes from their removal. The last run then succeeds on the same device with
    // --software-keys, which shows that its key does not come from the removed entries. Keep this
    // order: without the first success, the later failure would prove nothing.
    std::filesystem::remove(device.at("platform/keystore/0"));
    std::filesystem::remove(device.at("platform/keystore/2"));
    EXPECT_NE(0, device.run({"verify-hash", "--data", data, "--signature", signature}).status);
    const RunResult builtin = device.run({"--software-keys", "--json", "verify-hash", "--data", data, "--signature", signature});
    EXPECT_EQ(0, builtin.status) << builtin.err;
    EXPECT_EQ(512, json_output(builtin)["operation_type"].integer());
}

TEST(ToolSelfTest, BothKnownAnswerTestsPass) {
    const RunResult r = codesign({"self-test"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("SHA-512 self-test: passed\nRSA-2048 self-test: passed\n", r.out);
    const RunResult verbose = codesign({"self-test", "--verbose"});
    EXPECT_EQ(0, verbose.status);
    EXPECT_TRUE(contains(verbose.out, "\nExpected hash"));
    EXPECT_TRUE(contains(verbose.out, "\nObtained hash"));
}

} // namespace
} // namespace tooltest
