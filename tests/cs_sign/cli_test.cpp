// SPDX-License-Identifier: Apache-2.0
// The command line: help for every command, and the exit status of usage errors (2) and of
// other failures (1).
#include "cs_sign_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace cstest {
namespace {

class CommandHelp : public ::testing::TestWithParam<const char *> {};

TEST_P(CommandHelp, PrintsUsageAndExitsZero) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{GetParam(), "--help"}, std::vector<std::string>{"help", GetParam()}}) {
        RunResult r = run_cs_sign(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(std::string("Usage: cs-sign ") + GetParam() + " ")) << r.out;
        EXPECT_NE(r.out.find("\nOptions:\n"), std::string::npos);
        EXPECT_NE(r.out.find("--help"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(AllCommands, CommandHelp,
                         ::testing::Values("keygen", "key-record", "key-storage", "sign-file", "sign-package",
                                           "sign-elf", "sign-hash", "envelope", "ldwm-envelope"),
                         [](const auto &info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// Rows of this table only: case tables elsewhere share their form, not their columns.
struct CliCase {
    const char *name;
    friend void PrintTo(const CliCase &c, std::ostream *os) { *os << c.name; }
    std::vector<std::string> args;
    int status;
    const char *stderr_text;
};

class CliErrors : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliErrors, ExitStatusAndMessage) {
    RunResult r = run_cs_sign(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.err.find(GetParam().stderr_text), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliErrors,
    ::testing::Values(CliCase{"NoCommand", {}, 2, "Usage: cs-sign COMMAND"},
                      CliCase{"UnknownCommand", {"sign-everything"}, 2, "unknown command 'sign-everything'"},
                      CliCase{"UnknownOption", {"keygen", "--bitz", "8"}, 2,
                              "unknown option '--bitz' (did you mean --bits?)"},
                      CliCase{"NearCommand", {"keygn", "--out", "x"}, 2, "unknown command 'keygn' (did you mean keygen?)"},
                      CliCase{"OptionForACommand", {"--versoin"}, 2, "unknown option '--versoin' (did you mean --version?)"},
                      CliCase{"HelpOfANearCommand", {"help", "sign-fil"}, 2,
                              "unknown command 'sign-fil' (did you mean sign-file?)"},
                      CliCase{"MissingValue", {"keygen", "--out"}, 2, "needs a value"},
                      CliCase{"RepeatedOption", {"keygen", "--bits", "1024", "--bits", "2048"}, 2, "more than once"},
                      CliCase{"NotANumber", {"keygen", "--bits", "many", "--out", "x"}, 2, "is not a number"},
                      CliCase{"OutOfRange", {"keygen", "--bits", "64", "--out", "x"}, 2, "out of range"},
                      CliCase{"KeyTooLargeToVerify", {"keygen", "--bits", "4096", "--out", "x"}, 2,
                              "the verifier cannot check signatures of keys over 2048 bits"},
                      CliCase{"KeyTooSmallForSha512", {"keygen", "--bits", "512", "--out", "x"}, 2,
                              "at least 752 bits"},
                      CliCase{"StrayArgument", {"keygen", "extra"}, 2, "unexpected argument"},
                      CliCase{"PointsAtHelp", {"sign-hash", "--nope"}, 2, "cs-sign sign-hash --help"},
                      CliCase{"UnreadableKey", {"sign-hash", "--key", "/nonexistent", "--hash", std::string(128, '0')},
                              1, "error: cannot open '/nonexistent'"},
                      CliCase{"NotAKey",
                              {"sign-hash", "--key", CODESIGN_SOURCE_DIR "/README.md", "--hash", std::string(128, '0')},
                              1, "holds no RSA key"},
                      CliCase{"KeyNotARegularFile", {"sign-hash", "--key", "/dev/null", "--hash", std::string(128, '0')},
                              1, "cannot read '/dev/null': it is a character device"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Keygen, MakesA2048BitKeyByDefaultAndNothingItRefuses) {
    TempDir dir;
    EXPECT_NE(cs_sign_ok({"keygen", "--out", dir.file("k.pem")}).find("2048-bit RSA key, exponent 65537"),
              std::string::npos);
    EXPECT_EQ(EVP_PKEY_get_bits(load_key(dir.file("k.pem")).get()), 2048);
    EXPECT_EQ(run_cs_sign({"keygen", "--bits", "2049", "--out", dir.file("big.pem")}).status, 2);
    struct stat st{};
    EXPECT_NE(stat(dir.file("big.pem").c_str(), &st), 0) << "a refused size writes no key";
}

TEST(Keygen, WritesAPrivateKeyWithItsCommentBlock) {
    TempDir dir;
    const std::string out =
        cs_sign_ok({"keygen", "--bits", "1024", "--exponent", "17", "--out", dir.file("k.pem"), "--comment",
                    "DEVELOPMENT KEY", "--public-out", dir.file("pub.pem")});
    EXPECT_NE(out.find("1024-bit RSA key, exponent 17"), std::string::npos);
    const Bytes pem = read_file(dir.file("k.pem"));
    EXPECT_TRUE(std::string(pem.begin(), pem.end()).starts_with("# DEVELOPMENT KEY\n-----BEGIN PRIVATE KEY-----\n"));
    Pkey key = load_key(dir.file("k.pem"));
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 1024);
    EXPECT_EQ(key_exponent(key.get()), 17u);
    struct stat st{};
    ASSERT_EQ(stat(dir.file("k.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A record built from the public key file holds the same modulus.
    cs_sign_ok({"key-record", "--key", dir.file("pub.pem"), "--type", "rollover", "--product", "P", "--out",
                dir.file("r")});
    EXPECT_EQ(slice(read_file(dir.file("r")), 21, 128), key_modulus(key.get()));
}

} // namespace
} // namespace cstest
