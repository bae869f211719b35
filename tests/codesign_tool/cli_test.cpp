// The tool's command line: help on every command, usage errors and their exit code.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

namespace tooltest {
namespace {

const std::vector<std::string> kCommands = {"show",        "verify",    "verify-file",  "package",
                                            "verify-hash", "self-test", "dump-envelope"};

TEST(ToolCli, HelpOnEveryCommand) {
    const RunResult overview = codesign({"--help"});
    EXPECT_EQ(0, overview.status);
    EXPECT_EQ(0u, overview.out.find("Usage: codesign [GLOBAL OPTIONS] COMMAND"));
    EXPECT_TRUE(contains(overview.out, "100 a usage error"));
    for (const std::string &command : kCommands) {
        EXPECT_TRUE(contains(overview.out, "\n  " + command + " ")) << command;
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {"help", command}, {"--json", command, "-h"}}) {
            const RunResult r = codesign(args);
            EXPECT_EQ(0, r.status) << command;
            EXPECT_EQ(0u, r.out.find("Usage: codesign " + command)) << command << "\n" << r.out;
            EXPECT_TRUE(contains(r.out, "Exit status:")) << command;
            EXPECT_EQ("", r.err) << command;
        }
    }
}

TEST(ToolCli, UsageErrorsExitWith100AndSaySo) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{}, "Usage: codesign"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"verify"}, "verify: give one file name"},
        {{"verify", "a", "b"}, "verify: give one file name"},
        {{"verify", "--offset", "1", "bootflash:a"}, "unknown option '--offset'"},
        {{"--software-keys", "verify", "bootflash:a"}, "--software-keys does not apply to verify"},
        {{"--json", "show", "keys"}, "--json does not apply to show"},
        {{"show"}, "show: say what to show"},
        {{"show", "everything"}, "unknown report 'everything'"},
        {{"show", "file"}, "show file: wrong number of operands"},
        {{"verify-file", "x", "--offset", "10"}, "--offset and --size go together"},
        {{"verify-file", "x", "--offset", "ten", "--size", "1"}, "--offset: 'ten' is not a number"},
        {{"verify-file", "x", "--offset", "2147483648", "--size", "1"}, "is not a number from 0 to 2147483647"},
        {{"package", "verify", "a"}, "package verify: give PACKAGE and ENVELOPE"},
        {{"package", "sign", "a", "b"}, "unknown action 'sign'"},
        {{"package", "verify", "a", "b", "--operation-type", "64"}, "need --keep"},
        {{"verify-hash", "--signature", "QUJD"}, "give one of --hash and --data"},
        {{"verify-hash", "--hash", "abcd", "--signature", "QUJD"}, "--hash: give 128 hexadecimal digits"},
        {{"verify-hash", "--hash", std::string(128, 'a')}, "--signature is required"},
        {{"self-test", "now"}, "self-test: takes no operands"},
        {{"dump-envelope", "x", "--size", "4"}, "--size needs --offset"},
        {{"--debug", "loud", "self-test"}, "--debug: unknown class 'loud'"},
        {{"--debug", "64", "self-test"}, "--debug: '64' is not a number from 0 to 63"},
        {{"--device"}, "option --device needs a value"},
        {{"--device", "/nonexistent/device/root", "show", "keys"}, "not a directory"},
    };
    for (const Case &c : cases) {
        const RunResult r = codesign(c.args);
        const std::string line = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(kUsage, r.status) << line;
        EXPECT_TRUE(contains(r.err, c.message)) << line << "\n" << r.err;
        EXPECT_EQ("", r.out) << line;
    }
}

TEST(ToolCli, OptionFilesThatCannotBeReadExitWith101) {
    const RunResult r =
        codesign({"verify-hash", "--hash", std::string(128, 'a'), "--signature", "@/nonexistent/signature"});
    EXPECT_EQ(kToolError, r.status);
    EXPECT_TRUE(contains(r.err, "cannot open /nonexistent/signature")) << r.err;
}

TEST(ToolCli, DebugClassesReachTheLibrary) {
    const DeviceCopy device;
    // The errors class shows why the file could not be opened; without it only the report.
    const RunResult quiet = device.run({"verify", "bootflash:missing.pkg"});
    const RunResult loud = device.run({"--debug", "errors,verbose", "verify", "bootflash:missing.pkg"});
    const RunResult mask = device.run({"verify", "bootflash:missing.pkg", "--debug", "0x4"});
    for (const RunResult *r : {&quiet, &loud, &mask}) {
        EXPECT_EQ(15, r->status);
        EXPECT_TRUE(contains(r->out, "%Error verifying bootflash:missing.pkg: Failure in opening the file\n"));
    }
    EXPECT_FALSE(contains(quiet.out, "open failed"));
    EXPECT_TRUE(contains(loud.out, "File " + device.at("bootflash/missing.pkg") + " open failed")) << loud.out;
    EXPECT_TRUE(contains(mask.out, "open failed"));
}

} // namespace
} // namespace tooltest
