// SPDX-License-Identifier: Apache-2.0
// The tool's command line: help on every command, usage errors and their exit code.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>

namespace tooltest {
namespace {

// Runs whole command lines through the harness and checks exit status, standard output and
// standard error apart from each other. The tables of faulty lines are run twice, as typed and
// with --json in front, and both runs must give the same code and message. Cases that need files
// work in a DeviceCopy, where a test plants pipes and an oversized file and later reads what the
// tool left behind. This list drives the help test, so a command has its help checked only once it
// is named here.
const std::vector<std::string> kCommands = {"show",        "verify",    "verify-file",  "package",
                                            "verify-hash", "self-test", "dump-envelope"};

// Asks for each command's help in three spellings and wants status 0, nothing on standard error
// and the usage line at the very start: find() has to return 0, so no banner or warning may be
// printed before it.
TEST(ToolCli, HelpOnEveryCommand) {
    const RunResult overview = codesign({"--help"});
    EXPECT_EQ(0, overview.status);
    EXPECT_EQ(0u, overview.out.find("Usage: codesign [GLOBAL OPTIONS] COMMAND"));
    EXPECT_TRUE(contains(overview.out, "100 a usage error"));
    for (const std::string &command : kCommands) {
        // The newline and two spaces tie the match to the start of a row in the command list. The
        // space after the name matters too: without it the row of verify-file would satisfy the
        // check for verify.
        EXPECT_TRUE(contains(overview.out, "\n  " + command + " ")) << command;
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {"help", command}, {command, "-h"}}) {
            const RunResult r = codesign(args);
            EXPECT_EQ(0, r.status) << command;
            EXPECT_EQ(0u, r.out.find("Usage: codesign " + command)) << command << "\n" << r.out;
            EXPECT_TRUE(contains(r.out, "Exit status:")) << command;
            EXPECT_EQ("", r.err) << command;
        }
        // With --json the same text is the member help of the one object.
        const RunResult json = codesign({"--json", command, "-h"});
        EXPECT_EQ(0, json.status);
        const Json j = json_output(json);
        EXPECT_EQ(command, j["command"].str());
        // The tool is run once more in plain mode, and its whole output has to equal the JSON
        // member, line breaks included. Help text that is built differently for the two modes
        // fails here.
        EXPECT_EQ(codesign({command, "--help"}).out, j["help"].str());
        EXPECT_EQ(0, j["exit_code"].integer());
        EXPECT_TRUE(j["error"].is_null());
    }
}

// Each case has to stop with kUsage before any report is printed. Many cases name files such as x
// or bootflash:a that are never created here, so the command line must be judged before the file
// is opened; otherwise the fault of the file would hide the expected message.
TEST(ToolCli, UsageErrorsExitWith100AndSaySo) {
    struct Case {
        std::vector<std::string> args;
        // A part of the expected message, looked for with contains(), so a case can leave out the
        // wording around it.
        std::string message;
    };
    // Number cases sit just past a limit: 65537 is one more than the largest --size, 2147483648
    // one more than the largest --offset, and 64 one more than the largest --debug mask. Zero is
    // refused for --size and --jobs but is a valid --offset. When a limit changes, both the value
    // tried and the range quoted in the message have to change with it.
    const Case cases[] = {
        {{}, "give a command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"verify"}, "verify: give a file name"},
        {{"verify-file", "x", "--jobs", "0"}, "--jobs: '0' is not a number from 1 to 1024"},
        {{"verify-file", "x", "--offset", "0", "--size", "65537"}, "--size: '65537' is not a number from 1 to 65536"},
        {{"dump-envelope", "x", "--offset", "0", "--size", "0"}, "--size: '0' is not a number from 1 to 65536"},
        {{"verify", "--offset", "1", "bootflash:a"}, "unknown option '--offset'"},
        {{"--software-keys", "verify", "bootflash:a"}, "--software-keys does not apply to verify"},
        {{"show", "running", "x/y"}, "'x/y' is not a module"},
        {{"show", "running", "2/"}, "'2/' is not a module"},
        {{"show", "keys", "extra"}, "show keys: wrong number of operands"},
        {{""}, "an empty argument is not a command"},
        {{"verify", ""}, "verify: an empty argument names nothing"},
        {{"verify-file"}, "verify-file: give a file path"},
        {{"package", "verify", "a", "b", "--keep", "--consume"}, "contradict"},
        {{"show"}, "show: say what to show"},
        {{"show", "everything"}, "unknown report 'everything'"},
        {{"show", "file"}, "show file: wrong number of operands"},
        {{"verify-file", "x", "--offset", "10"}, "--offset and --size go together"},
        {{"verify-file", "x", "--offset", "ten", "--size", "1"}, "--offset: 'ten' is not a number"},
        {{"verify-file", "x", "--offset", "2147483648", "--size", "1"}, "is not a number from 0 to 2147483647"},
        {{"package", "verify", "a"}, "package verify: give PACKAGE and ENVELOPE"},
        {{"package", "sign", "a", "b"}, "unknown action 'sign'"},
        {{"package", "show", "a", "b", "--operation-type", "64"}, "--operation-type is for verify"},
        {{"verify-hash", "--signature", "QUJD"}, "give one of --hash and --data"},
        {{"verify-hash", "--hash", "abcd", "--signature", "QUJD"}, "--hash: give 128 hexadecimal digits"},
        {{"verify-hash", "--hash", std::string(128, 'a')}, "--signature is required"},
        {{"self-test", "now"}, "unexpected argument 'now'"},
        {{"dump-envelope", "x", "--size", "4"}, "--size needs --offset"},
        {{"--debug", "loud", "self-test"}, "--debug: unknown class 'loud'"},
        {{"--debug", "64", "self-test"}, "--debug: '64' is not a number from 0 to 63"},
        {{"--device"}, "option --device needs a value"},
        {{"--device", "/nonexistent/device/root", "show", "keys"}, "not a directory"},
        // Options are told from commands, and a slip names what was meant.
        {{"--devic", "/tmp", "show", "keys"}, "unknown option '--devic' (did you mean --device?)"},
        {{"--dev=/tmp", "show", "keys"}, "unknown option '--dev' (did you mean --device?)"},
        {{"show", "keys", "--jsn"}, "unknown option '--jsn' (did you mean --json?)"},
        {{"verify-file", "x", "--job", "2"}, "unknown option '--job' (did you mean --jobs?)"},
        {{"verify-file", "x", "--verbos"}, "unknown option '--verbos' (did you mean --verbose?)"},
        {{"verfy", "bootflash:a"}, "unknown command 'verfy' (did you mean verify?)"},
        {{"help", "dump-envelop"}, "unknown command 'dump-envelop' (did you mean dump-envelope?)"},
        {{"--zzz"}, "unknown option '--zzz'"},
        // A --signature text that is meant as a file names it.
        {{"verify-hash", "--hash", std::string(128, 'a'), "--signature", "/nonexistent/data.sig"},
         "'/nonexistent/data.sig' is no base64 signature and looks like a path; give --signature @/nonexistent/data.sig"},
        {{"verify-hash", "--hash", std::string(128, 'a'), "--signature", "/path/to/sig"}, "looks like a path"},
        {{"verify-hash", "--hash", std::string(128, 'a'), "--signature", "/"}, "'/' names a file; give --signature @/"},
    };
    // A word far from every name gets no guess.
    EXPECT_FALSE(contains(codesign({"frobnicate"}).err, "did you mean"));
    EXPECT_FALSE(contains(codesign({"--zzz"}).err, "did you mean"));
    // A word that begins with dashes has to be reported as an option, even where a command is
    // expected.
    EXPECT_FALSE(contains(codesign({"--zzz"}).err, "unknown command"));
    for (const Case &c : cases) {
        const RunResult r = codesign(c.args);
        // The case without arguments has no args[0] to read, so it gets a label of its own.
        const std::string line = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(kUsage, r.status) << line;
        EXPECT_TRUE(contains(r.err, c.message)) << line << "\n" << r.err;
        // Standard output stays empty on a usage error, so a script that reads the report never
        // takes the complaint for a result.
        EXPECT_EQ("", r.out) << line;

        // The same line with --json: one object that says what went wrong.
        std::vector<std::string> with_json = c.args;
        // The option goes in front of everything else. Added at the end, it would follow the lone
        // --device of one case, in the place where that option's value is expected, and the case
        // would no longer test a missing value.
        with_json.insert(with_json.begin(), "--json");
        const RunResult json = codesign(with_json);
        EXPECT_EQ(kUsage, json.status) << line;
        const Json j = json_output(json);
        EXPECT_EQ(kUsage, j["exit_code"].integer()) << line;
        EXPECT_EQ("usage", j["error"]["kind"].str()) << line;
        EXPECT_TRUE(contains(j["error"]["message"].str(), c.message)) << line << "\n" << json.out;
    }
}

// A file named on the line that cannot be used: one rule in every command, whoever opens it.
// It is refused without blocking (a pipe would block, a device would never end); the exit status
// is the status the library gives that fault (15 cannot be opened, 8 not a regular file or too
// large), one line on standard error names the file and the cause, the JSON error gives its
// kind, and a command that reports per file prints its result line for it too.
TEST(ToolCli, InputsThatCannotBeUsedFollowOneRuleInEveryCommand) {
    // The pipes, the oversized file and the result file of verify all live in this device folder,
    // so the test needs no fixed paths of its own beyond /dev/zero and names that do not exist.
    const DeviceCopy device;
    const std::string fifo = device.at("pipe");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // A second pipe under bootflash, because the verify and show file commands reach their files
    // through bootflash: names, while the first pipe is given by its plain path.
    ASSERT_EQ(0, ::mkfifo(device.at("bootflash/pipe").c_str(), 0600));
    const std::string big = device.at("big.sig");
    // 64 * 1024 + 1 is 65537 bytes, the smallest size that breaks the 64 KiB limit. The same file
    // serves as a signature for verify-hash and as an envelope for package show.
    cstest::write_file(big, Bytes(64 * 1024 + 1, 'Q'));
    const std::string hash = std::string(128, 'a');
    const std::string package = device.at("bootflash/images/demo.pkg");
    const std::string missing = device.at("missing.pkg");
    struct Case {
        std::vector<std::string> args;
        // The error.kind member expected in the JSON object; it also selects the expected exit
        // status through the map below the table.
        std::string kind;
        std::string message;
        std::string result_line; // what a per-file report prints on standard output, else empty
    };
    // The order of the verify cases matters. Each of them rewrites the result file, and the last
    // one names bootflash:nothing.pkg, which cannot be opened, so the check after the loop finds
    // 15. A verify case with a pipe or folder placed after it would leave 8 there instead.
    const Case cases[] = {
        {{"verify-hash", "--hash", hash, "--signature", "@/nonexistent/signature"}, "cannot_open",
         "/nonexistent/signature: cannot open: No such file or directory", ""},
        {{"verify-hash", "--hash", hash, "--signature", "@" + fifo}, "not_regular", fifo + ": not a regular file (a named pipe)", ""},
        {{"verify-hash", "--hash", hash, "--signature", "@" + big}, "too_large", big + ": larger than 64 KiB", ""},
        {{"verify-hash", "--data", "/dev/zero", "--signature", "QUJD"}, "not_regular", "/dev/zero: not a regular file (a character device)", ""},
        {{"verify-hash", "--data", missing, "--signature", "QUJD"}, "cannot_open", missing + ": cannot open: No such file", ""},
        {{"dump-envelope", "/dev/zero"}, "not_regular", "(a character device)", ""},
        {{"dump-envelope", fifo}, "not_regular", "(a named pipe)", ""},
        {{"dump-envelope", device.path()}, "not_regular", "(a directory)", ""},
        {{"dump-envelope", missing}, "cannot_open", missing + ": cannot open: No such file", ""},
        {{"verify-file", fifo}, "not_regular", "(a named pipe)", "%Error verifying " + fifo + ": Invalid Image\n"},
        {{"verify-file", device.path()}, "not_regular", "(a directory)", "%Error verifying " + device.path() + ": Invalid Image\n"},
        {{"verify-file", missing}, "cannot_open", missing + ": cannot open: No such file",
         "%Error verifying " + missing + ": Failure in opening the file\n"},
        {{"verify-file", missing, "--offset", "0", "--size", "100"}, "cannot_open", missing + ": cannot open",
         "%Error verifying " + missing + ": Failure in opening the file\n"},
        {{"verify", "bootflash:images"}, "not_regular", "(a directory)", "%Error verifying bootflash:images: Invalid Image\n"},
        {{"verify", "bootflash:pipe"}, "not_regular", "bootflash/pipe: not a regular file (a named pipe)",
         "%Error verifying bootflash:pipe: Invalid Image\n"},
        {{"verify", "bootflash:nothing.pkg"}, "cannot_open", "bootflash/nothing.pkg: cannot open: No such file",
         "%Error verifying bootflash:nothing.pkg: Failure in opening the file\n"},
        {{"show", "file", "bootflash:pipe"}, "not_regular", "(a named pipe)", "%Error processing bootflash:pipe: Invalid Image\n"},
        {{"show", "file", "bootflash:images"}, "not_regular", "(a directory)", "%Error processing bootflash:images: Invalid Image\n"},
        {{"show", "file", "bootflash:nothing.pkg"}, "cannot_open", "bootflash/nothing.pkg: cannot open",
         "%Error processing bootflash:nothing.pkg: Failure in opening the file\n"},
        {{"package", "verify", fifo, package}, "not_regular", "(a named pipe)", ""},
        {{"package", "show", package, big}, "too_large", "the most an envelope file holds", ""},
        {{"package", "verify", missing, package}, "cannot_open", missing + ": cannot open", ""},
        {{"package", "show", missing, package}, "cannot_open", missing + ": cannot open", ""},
    };
    // Two kinds share status 8, so the exit status alone cannot tell a pipe from an oversized
    // file; the JSON kind does. The lookup uses at(), which throws on a misspelt kind, where
    // operator[] would quietly expect status 0.
    const std::map<std::string, int> statuses = {{"cannot_open", 15}, {"not_regular", 8}, {"too_large", 8}};
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        // Puts the whole command line into every failure message of this turn, since many cases
        // differ only in one operand.
        SCOPED_TRACE(line);
        const int status = statuses.at(c.kind);
        const RunResult r = device.run(c.args);
        EXPECT_EQ(status, r.status) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "codesign: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        // Counting newlines catches a cause that is reported twice, for instance once by the code
        // that opens the file and again by the command.
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << "one line says why\n" << r.err;
        // Compared whole, not searched: for a case with an empty result_line this also proves that
        // nothing was printed on standard output.
        EXPECT_EQ(c.result_line, r.out);
        std::vector<std::string> with_json = c.args;
        with_json.insert(with_json.begin(), "--json");
        const Json j = json_output(device.run(with_json));
        EXPECT_EQ(status, j["exit_code"].integer());
        EXPECT_EQ(c.kind, j["error"]["kind"].str());
        EXPECT_TRUE(contains(j["error"]["message"].str(), c.message));
        // The separate status member is checked only for commands that report per file. In the
        // plain run those are the cases with a result line.
        if (!c.result_line.empty()) {
            EXPECT_EQ(status, j["status"].integer());
        }
    }
    // The demo package was an operand of several refused runs, and a refused run must leave it in
    // place.
    EXPECT_TRUE(std::filesystem::exists(package));
    // As on the device, verify writes the status of a file it cannot use to the result file.
    EXPECT_EQ("15", cstest::read_text(device.at("bootflash/cs_verify_rc.txt")));
}

// --version: the version of the project the tool was built from, with --json as members.
TEST(ToolCli, VersionOfTheBuild) {
    // The second form shows that --version wins over the checks of a command: show without a
    // report name is otherwise a usage error.
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{{"--version"}, {"show", "--version"}}) {
        const RunResult r = codesign(args);
        EXPECT_EQ(0, r.status);
        // The macro is a string literal that the compiler joins to "codesign ", so the output has
        // to begin with the tool's name and then the version. The JSON member below holds the
        // version alone.
        EXPECT_EQ(0u, r.out.find("codesign " CODESIGN_PROJECT_VERSION)) << r.out;
        EXPECT_EQ(1, std::count(r.out.begin(), r.out.end(), '\n')) << r.out;
        EXPECT_EQ("", r.err);
    }
    const Json j = json_output(codesign({"--json", "--version"}));
    EXPECT_EQ(CODESIGN_PROJECT_VERSION, j["version"].str());
    EXPECT_EQ(0, j["exit_code"].integer());
    EXPECT_TRUE(contains(codesign({"--help"}).out, "--version"));
}

// Runs the same failing verify three times: without debug output, with class names before the
// command, and with a numeric mask after it. Status and report line must stay the same; only the
// library's extra text may come and go.
TEST(ToolCli, DebugClassesReachTheLibrary) {
    const DeviceCopy device;
    // The errors class shows why the file could not be opened; without it only the report.
    const RunResult quiet = device.run({"verify", "bootflash:missing.pkg"});
    const RunResult loud = device.run({"--debug", "errors,verbose", "verify", "bootflash:missing.pkg"});
    // The hexadecimal mask stands behind the operands here, so this run also shows that --debug is
    // accepted anywhere on the line and that 0x4 by itself lets the open failure through.
    const RunResult mask = device.run({"verify", "bootflash:missing.pkg", "--debug", "0x4"});
    for (const RunResult *r : {&quiet, &loud, &mask}) {
        EXPECT_EQ(15, r->status);
        EXPECT_TRUE(contains(r->out, "%Error verifying bootflash:missing.pkg: Failure in opening the file\n"));
    }
    // The debug text is looked for in standard output, where the report goes too. The quiet run
    // gives the other two their meaning: if the text were printed without being asked for, this
    // line would fail.
    EXPECT_FALSE(contains(quiet.out, "open failed"));
    EXPECT_TRUE(contains(loud.out, "File " + device.at("bootflash/missing.pkg") + " open failed")) << loud.out;
    EXPECT_TRUE(contains(mask.out, "open failed"));
}

} // namespace
} // namespace tooltest
