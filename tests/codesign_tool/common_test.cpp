// SPDX-License-Identifier: Apache-2.0
// The tools' common base: the JSON string form, hexadecimal text, numbers, the option parser and
// the regular-file reads, each against the inputs that break such code.
#include "tools/common/cli.hpp"
#include "tools/common/files.hpp"
#include "tools/common/hex.hpp"
#include "tools/common/json.hpp"
#include "tools/common/processors.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Calls the helpers of cstool directly, without running the tool. Most tests walk a table that
// pairs an input with the exact result or error expected. Where an error is due, the call sits in
// a try block followed by ADD_FAILURE, so input that is wrongly accepted fails the test instead of
// passing unseen. Tests that touch files build them in a temporary folder, and several change
// those files step by step, so their checks depend on the order in which they stand.
TEST(ToolCommonJson, StringsAreUtf8OrTheirBytesEscaped) {
    struct Case {
        // Held as std::string so that a case can contain a zero byte. That case passes its length,
        // 5, because building the string from the bare literal would stop at the zero.
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\x7f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},                          // U+00E9
        {"\xe2\x82\xac", "\"\xe2\x82\xac\""},                  // U+20AC
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // U+1F600
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},          // U+10FFFF, the last code point
        {"\xff", "\"\\udcff\""},                               // never in UTF-8
        {"\x80", "\"\\udc80\""},                               // a lone continuation byte
        {"\xc3", "\"\\udcc3\""},                               // cut short at the end
        {"\xc3(", "\"\\udcc3(\""},                             // cut short by an ASCII byte
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                    // overlong '/'
        {"\xe0\x80\xaf", "\"\\udce0\\udc80\\udcaf\""},         // overlong three-byte form
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},         // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""}, // above U+10FFFF
        {"\xf5\x80\x80\x80", "\"\\udcf5\\udc80\\udc80\\udc80\""},
        {"a\xe9t\xc3\xa9", "\"a\\udce9t\xc3\xa9\""},           // Latin-1 beside UTF-8
    };
    for (const Case &c : cases) EXPECT_EQ(c.out, cstool::json_string(c.in).text) << c.out;
}

// Members must come out in the order they were added: b is added before a so that sorting by name
// would show.
TEST(ToolCommonJson, ObjectsAndArraysKeepTheirOrder) {
    cstool::JsonObject inner;
    // 18446744073709551615 is the largest 64-bit unsigned value. It has its own function because a
    // signed 64-bit number cannot hold it; read as signed, the same bits would print as -1, the
    // value of b beside it.
    inner.number("b", -1).add("a", cstool::json_unsigned(18446744073709551615u));
    cstool::JsonArray list;
    list.add(cstool::json_null()).add(inner).add(cstool::json_bool(false));
    cstool::JsonObject outer;
    // Text stays quoted even when it looks like a number, and an absent optional string becomes
    // null, so the member is still there for a reader to find.
    outer.text("z", "1").add("list", list.value()).add("opt", cstool::json_optional_string(std::nullopt));
    cstool::JsonObject tail;
    tail.add("t", cstool::json_bool(true));
    // append() puts the members of tail directly at the end of outer; add() would need a name and
    // would nest the object.
    outer.append(tail);
    EXPECT_EQ("{\"z\": \"1\", \"list\": [null, {\"b\": -1, \"a\": 18446744073709551615}, false], \"opt\": null, \"t\": true}",
              outer.str());
    EXPECT_EQ("[]", cstool::JsonArray().value().text);
    EXPECT_EQ("{}", cstool::JsonObject().str());
}

TEST(ToolCommonHex, StrictAndLenientSyntax) {
    using cstool::HexSyntax;
    struct Case {
        std::string text;
        HexSyntax syntax;
        // No value means the text was refused. That differs from an empty vector, which is the
        // valid result for empty text.
        std::optional<std::vector<std::uint8_t>> bytes;
    };
    // Strict text is pairs of digits and nothing else, in either case. Lenient text may also carry
    // a 0x prefix, colons, spaces and line ends between bytes, so 0x00:ff 7a gives three bytes.
    // Even then a separator may not split a byte: "0 0" is refused and not read as 00.
    const Case cases[] = {
        {"", HexSyntax::strict, std::vector<std::uint8_t>{}},
        {"00ff7A", HexSyntax::strict, std::vector<std::uint8_t>{0x00, 0xff, 0x7a}},
        {"0", HexSyntax::strict, std::nullopt},
        {"0g", HexSyntax::strict, std::nullopt},
        {"0x00", HexSyntax::strict, std::nullopt},
        {"00 ff", HexSyntax::strict, std::nullopt},
        {"0x00:ff 7a\n", HexSyntax::lenient, std::vector<std::uint8_t>{0x00, 0xff, 0x7a}},
        {"0 0", HexSyntax::lenient, std::nullopt}, // a byte is two adjacent digits
    };
    for (const Case &c : cases) EXPECT_EQ(c.bytes, cstool::from_hex(c.text, c.syntax)) << c.text;
    // Output is in lower case, although 7A is accepted as input above.
    EXPECT_EQ("00ff7a", cstool::to_hex(std::vector<std::uint8_t>{0x00, 0xff, 0x7a}));
}

TEST(ToolCommonCli, NumbersInRangeOrAClearMessage) {
    // The upper limit itself is allowed: in all three calls the number parsed equals the maximum
    // given.
    EXPECT_EQ(10u, cstool::parse_uint("10", "--n", 0, 10));
    EXPECT_EQ(255u, cstool::parse_uint("0xFF", "--n", 0, 255));
    EXPECT_EQ(18446744073709551615u, cstool::parse_uint("18446744073709551615", "--n", 0, UINT64_MAX));
    struct Case {
        std::string text;
        std::string message;
    };
    // Text that is no number and a number outside the range get different endings, so a user can
    // tell a typing slip from a wrong value. A sign, a trailing space and a bare 0x without digits
    // are no numbers. The last case is one more than 64 bits can hold and has to count as out of
    // range.
    const Case cases[] = {
        {"", "--n: '' is not a number from 1 to 10"},
        {"x", "--n: 'x' is not a number from 1 to 10"},
        {"-1", "--n: '-1' is not a number from 1 to 10"},
        {"1 ", "--n: '1 ' is not a number from 1 to 10"},
        {"0x", "--n: '0x' is not a number from 1 to 10"},
        {"0", "--n: '0' is not a number from 1 to 10 (out of range)"},
        {"11", "--n: '11' is not a number from 1 to 10 (out of range)"},
        {"18446744073709551616", "(out of range)"},
    };
    for (const Case &c : cases) {
        try {
            static_cast<void>(cstool::parse_uint(c.text, "--n", 1, 10));
            // Reached only when parse_uint returned, which means that bad text was accepted.
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const cstool::UsageError &e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
}

TEST(ToolCommonCli, OptionsOperandsAndHelp) {
    // The three options differ in what the parser must do with them: size takes a value and may be
    // given once, tag takes a value and may repeat, and flag has no value name, so it takes none,
    // and has the short form -f.
    const cstool::CommandDef def{"cmd", "", "", {{"size", "N", "", false}, {"tag", "T", "", true}, {"flag", "", "", false, 'f'}},
                                 "FILE", ""};
    const cstool::ParsedArgs p = cstool::parse_command_line(
        def, {"a", "--size=3", "--tag", "x", "-f", "--tag=y", "-", "--", "--size", "-h"});
    EXPECT_EQ(std::optional<std::string>("3"), p.get("size"));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), p.all("tag"));
    EXPECT_TRUE(p.has("flag"));
    // A single dash is an operand, not an option. After the double dash, --size and -h are
    // operands as well, so the value of size stays 3 and the next check finds no request for help.
    EXPECT_EQ((std::vector<std::string>{"a", "-", "--size", "-h"}), p.positionals()) << "'--' ends the options";
    EXPECT_FALSE(p.help_requested());
    EXPECT_TRUE(cstool::parse_command_line(def, {"--help"}).help_requested());

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // These messages are compared whole. The repeated --size fails where the repeated --tag above
    // was accepted, and an unknown option given as --nope=1 is reported without its value.
    const Case cases[] = {
        {{"--nope"}, "unknown option '--nope'"},
        {{"--nope=1"}, "unknown option '--nope'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--size"}, "option --size needs a value (N)"},
        {{"--size", "1", "--size=2"}, "option --size given more than once"},
        {{"--flag=1"}, "option --flag takes no value"},
    };
    for (const Case &c : cases) {
        try {
            static_cast<void>(cstool::parse_command_line(def, c.args));
            ADD_FAILURE() << c.message;
        } catch (const cstool::UsageError &e) {
            EXPECT_EQ(c.message, e.what());
        }
    }
    // With no operand text in its definition, a command takes no operands, so a single stray word
    // is an error.
    const cstool::CommandDef no_operands{"cmd", "", "", {}};
    EXPECT_THROW(static_cast<void>(cstool::parse_command_line(no_operands, {"a"})), cstool::UsageError);

    // Options known to take_options_anywhere are lifted out wherever they stand, and everything
    // else goes to rest in its old order. The double dash is left in rest on purpose: whoever
    // parses rest next still has to see where the options end, or the --json behind it would be
    // taken for an option.
    std::vector<std::string> rest;
    const cstool::ParsedArgs globals =
        cstool::take_options_anywhere({{"json", "", ""}, {"device", "DIR", ""}}, {"verify", "--json", "x", "--device", "d", "--", "--json"}, rest);
    EXPECT_TRUE(globals.has("json"));
    EXPECT_EQ(std::optional<std::string>("d"), globals.get("device"));
    EXPECT_EQ((std::vector<std::string>{"verify", "x", "--", "--json"}), rest);
}

// A slip is answered with the name meant; a word that is far from every name, or as near to two
// of them, with none.
TEST(ToolCommonCli, TheNearestNameOfASlip) {
    const std::vector<std::string> options = {"--device", "--debug", "--json", "--jobs", "--verbose", "--help"};
    const std::vector<std::string> commands = {"verify", "verify-file", "verify-hash", "show", "dump-envelope"};
    // Two names one letter apart, so that a word can be equally near to both.
    const std::vector<std::string> alike = {"--apple", "--apply"};
    struct Case {
        std::string word;
        // A reference, so each case points at one of the lists above; they must stay alive as long
        // as the table does.
        const std::vector<std::string> &names;
        std::string nearest; // empty: none
    };
    // Two rules lead to a name: few edits, or being the start of exactly one name. The word dump
    // is many letters short of dump-envelope but begins no other command, so it is answered. In
    // contrast --jo begins both --json and --jobs and gets nothing. An empty word begins every
    // name and so picks none.
    const Case cases[] = {
        {"--devic", options, "--device"},    // one letter left out
        {"--dvice", options, "--device"},
        {"--deviec", options, "--device"},   // two letters swapped: two edits in a long word
        {"--dev", options, "--device"},      // the start of only one
        {"--de", options, ""},               // the start of two, and too short
        {"--jsn", options, "--json"},
        {"--job", options, "--jobs"},
        {"--jo", options, ""},
        {"--appl", alike, ""},               // one edit from both, and the start of both
        {"--frobnicate", options, ""},
        {"verfy", commands, "verify"},
        {"verify-files", commands, "verify-file"},
        {"verify-hsh", commands, "verify-hash"},
        {"verify-fil", commands, "verify-file"},
        {"shoe", commands, "show"},
        {"sho", commands, "show"},
        {"xyz", commands, ""},
        {"dump", commands, "dump-envelope"},
        {"", commands, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.nearest, cstool::nearest_name(c.word, c.names).value_or("")) << c.word;
        // The hint starts with a space and is empty when there is no near name, so a caller can
        // add it to a message without checking first.
        EXPECT_EQ(c.nearest.empty() ? "" : " (did you mean " + c.nearest + "?)", cstool::did_you_mean(c.word, c.names))
            << c.word;
    }
}

// The processors a cgroup v2 quota allows: cpu.max along the cgroup's path, the smallest wins.
TEST(ToolCommonProcessors, TheCgroupQuotaAlongThePath) {
    // The folder stands in for the root of the cgroup file system. The function takes both the
    // cgroup text and this root as arguments, so the result does not depend on the machine that
    // runs the test.
    const cstest::TempDir root;
    std::filesystem::create_directories(root.path() + "/a/b/c");
    // Replaces the cpu.max of one folder and leaves the others alone. The quotas therefore build
    // up from step to step, and each check below depends on all the calls before it.
    const auto quota = [&](const std::string &folder, const std::string &text) {
        cstest::write_file(root.path() + folder + "/cpu.max", std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // Only the line that begins with 0:: describes cgroup v2. The first line has a path of the
    // older kind that does not exist under the root and must be passed over.
    const std::string self = "12:cpu:/ignored/v1/path\n0::/a/b/c\n";
    EXPECT_FALSE(cstool::cgroup_cpu_limit(self, root.path())) << "no cpu.max anywhere";
    // The first field is the quota and the second the period. The word max means that this level
    // sets no limit, which is not the same as a limit of zero.
    quota("/a/b/c", "max 100000\n");
    EXPECT_FALSE(cstool::cgroup_cpu_limit(self, root.path())) << "no quota";
    // 150000 / 100000 is 1.5, rounded up to 2. The quota sits in the parent folder, so this also
    // shows that the search goes on above the cgroup's own folder.
    quota("/a/b", "150000 100000\n");
    EXPECT_EQ(2u, cstool::cgroup_cpu_limit(self, root.path())) << "1.5 processors: rounded up";
    quota("/a", "100000 100000\n");
    EXPECT_EQ(1u, cstool::cgroup_cpu_limit(self, root.path())) << "an ancestor's smaller quota holds";
    quota("/a/b/c", "50000 100000\n");
    EXPECT_EQ(1u, cstool::cgroup_cpu_limit(self, root.path())) << "half a processor is one";
    // Now the root allows 4, a sets no limit, a/b still allows 1.5, rounded up to 2, and the text
    // in a/b/c cannot be read as a quota. That last file is skipped and does not end the search,
    // so the smallest remaining value, 2, is the answer.
    quota("", "400000 100000\n");
    quota("/a", "max 100000\n");
    quota("/a/b/c", "garbage");
    EXPECT_EQ(2u, cstool::cgroup_cpu_limit(self, root.path())) << "2 from a/b; the root's 4 is more";
    EXPECT_EQ(4u, cstool::cgroup_cpu_limit("0::/\n", root.path())) << "the root cgroup itself";
    EXPECT_FALSE(cstool::cgroup_cpu_limit("3:cpu:/a\n", root.path())) << "no cgroup v2 line";
    // The root has a quota of 4 at this point, so an answer here would show that the path had been
    // followed in spite of its dots.
    EXPECT_FALSE(cstool::cgroup_cpu_limit("0::/a/../..\n", root.path())) << "a path that climbs out";
    // This call looks at the real machine, where at least one processor is the only result that
    // can be expected everywhere.
    EXPECT_GE(cstool::usable_processors(), 1u);
}

// Builds a small definition whose parts each exercise one rule of the layout: two usage lines, an
// indented line too long for the width, options with and without a value or short form, an example
// and an exit status.
TEST(ToolCommonCli, HelpIsRenderedFromTheTable) {
    const cstool::CommandDef def{"cmd",
                                 "A\nB C",
                                 "First line.\n  An indented line that is long enough to be wrapped at the width of the help "
                                 "text, which is one hundred characters.",
                                 {{"size", "N", "the size", false}, {"v", "", "verbose", false, 'v'}},
                                 "FILE",
                                 "a file",
                                 {"tool cmd A"},
                                 "0 or 1."};
    const std::string help = cstool::help_text("tool", def);
    // Each line of the usage text gets the tool and command name in front, and from the second
    // line on seven spaces take the place of "Usage: ", so the lines stand under each other.
    EXPECT_EQ(0u, help.find("Usage: tool cmd A\n       tool cmd B C\n\nFirst line.\n  An indented line"));
    EXPECT_NE(std::string::npos, help.find("\n  hundred characters.\n")) << help; // wrapped under its own indent
    // The descriptions share one column, set by the widest entry. Here that is "-h, --help" with
    // 10 characters and two spaces after it, so "--size N" with 8 characters gets four spaces.
    EXPECT_NE(std::string::npos, help.find("\n  --size N    the size\n")) << help;
    EXPECT_NE(std::string::npos, help.find("\n  -v, --v     verbose\n")) << help;
    // The definition does not list this option; the renderer adds it for every command.
    EXPECT_NE(std::string::npos, help.find("\n  -h, --help  show this help and exit\n")) << help;
    EXPECT_NE(std::string::npos, help.find("\nExamples:\n  tool cmd A\n\nExit status: 0 or 1.\n")) << help;
    // Takes one line per turn and moves start just past its newline, so the text has to end in a
    // newline for the loop to finish. The width is measured without the newline.
    for (std::size_t start = 0, end = 0; start < help.size(); start = end + 1) {
        end = help.find('\n', start);
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    }
}

TEST(ToolCommonFiles, RegularFilesWithinTheirLimit) {
    const cstest::TempDir dir;
    const std::string file = dir.file("f");
    cstest::write_file(file, std::vector<std::uint8_t>(100, 7));
    // The limit is inclusive: 100 bytes pass with a limit of 100, and the first case of the table
    // fails with 99. The third argument is the noun that the too-large message uses for the file.
    EXPECT_EQ(100u, cstool::read_regular_file(file, 100, "a test file").size());
    const std::string fifo = dir.file("pipe");
    // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang
    // the test. It passes only if the pipe is recognised without waiting.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    struct Case {
        std::string path;
        std::uint64_t limit;
        cstool::FileProblem problem;
        std::string message;
    };
    const Case cases[] = {
        {file, 99, cstool::FileProblem::too_large, file + ": larger than 99 bytes, the most a test file holds"},
        {dir.path(), 100, cstool::FileProblem::not_regular, dir.path() + ": not a regular file (a directory)"},
        {fifo, 100, cstool::FileProblem::not_regular, fifo + ": not a regular file (a named pipe)"},
        {"/dev/null", 100, cstool::FileProblem::not_regular, "/dev/null: not a regular file (a character device)"},
        {dir.file("none"), 100, cstool::FileProblem::cannot_open, dir.file("none") + ": cannot open: No such file or directory"},
    };
    for (const Case &c : cases) {
        try {
            static_cast<void>(cstool::read_regular_file(c.path, c.limit, "a test file"));
            ADD_FAILURE() << c.path;
        } catch (const cstool::FileError &e) {
            // Callers branch on the problem value while people read the message, so both are
            // checked, and the message is compared whole.
            EXPECT_EQ(c.problem, e.problem()) << c.path;
            EXPECT_EQ(c.message, e.what());
        }
    }

    // Streaming reads hand over every byte in pieces of the size asked.
    cstool::InputFile input(file);
    // 100 bytes read in pieces of at most 30 arrive as 30, 30, 30 and 10, hence four calls. The
    // last piece is short and there is no empty piece after it.
    std::size_t total = 0, pieces = 0;
    input.read_chunks(30, [&](std::span<const std::uint8_t> piece) {
        EXPECT_LE(piece.size(), 30u);
        total += piece.size();
        ++pieces;
    });
    EXPECT_EQ(100u, total);
    EXPECT_EQ(4u, pieces);

    // A link at the last component is followed unless the caller says not to.
    const std::string link = dir.file("link");
    std::filesystem::create_symlink(file, link);
    struct Open {
        std::string path;
        bool no_follow;
        bool opens;
    };
    // Only the link opened without following fails. The plain file opens with either setting,
    // which shows that the setting refuses links and nothing else.
    for (const Open &o : {Open{file, false, true}, Open{file, true, true}, Open{link, false, true}, Open{link, true, false}}) {
        SCOPED_TRACE(o.path + (o.no_follow ? ", not following links" : ""));
        bool opened = false;
        try {
            // The object lives only inside the try block, so the file is closed again before the
            // next case.
            const cstool::InputFile opened_file(o.path, o.no_follow);
            opened = true;
        } catch (const cstool::FileError &e) {
            EXPECT_EQ(cstool::FileProblem::cannot_open, e.problem()) << e.what();
        }
        EXPECT_EQ(o.opens, opened);
    }

    // Only regular files are removed.
    EXPECT_FALSE(cstool::remove_regular_file(dir.path()));
    // The pipe and the link must be refused too. The link points at a regular file, so a check
    // that followed it would wrongly remove something; the next lines make sure that its target is
    // still there before it is removed under its own name.
    EXPECT_FALSE(cstool::remove_regular_file(fifo));
    EXPECT_FALSE(cstool::remove_regular_file(link));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(cstool::remove_regular_file(file));
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Checks that the folder exists only as long as its PrivateDir object, and that files inside it do
// not keep it from being removed.
TEST(ToolCommonFiles, APrivateFolderGoesWithWhatItHolds) {
    // Declared outside the inner block so that the path can still be checked after the object is
    // gone.
    std::string folder;
    {
        const cstool::PrivateDir copies;
        folder = copies.path();
        // 0700 gives access to the owner alone, so other users can neither list the folder nor
        // open the copies in it.
        EXPECT_EQ(0700u, static_cast<unsigned>(std::filesystem::status(folder).permissions()));
        // The file is left in place on purpose: removing a folder that is not empty takes a
        // recursive delete, and the last check depends on it.
        cstool::write_file(folder + "/copy", std::vector<std::uint8_t>(3000, 9), 0600);
        EXPECT_EQ(std::vector<std::uint8_t>(3000, 9), cstest::read_file(folder + "/copy"));
        // Missing parent folders are not created; the write fails with the same exception type as
        // the reads do.
        EXPECT_THROW(cstool::write_file(folder + "/no/such/folder", {}), cstool::FileError);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
