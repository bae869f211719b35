// Every command the documentation shows is run as written: the examples of each command's --help
// and the shell blocks of the READMEs that run codesign.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tooltest {
namespace {

const std::vector<std::string> kCommands = {"show",        "verify",    "verify-file",  "package",
                                            "verify-hash", "self-test", "dump-envelope"};

// The lines under "Examples:" of a help text, without their indent.
std::vector<std::string> examples_of(const std::string &help) {
    std::vector<std::string> lines;
    std::istringstream in(help);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "Examples:") {
            inside = true;
        } else if (inside && line.starts_with("  ")) {
            lines.push_back(line.substr(2));
        } else if (inside) {
            break;
        }
    }
    return lines;
}

bool names_a_program(const std::string &line) {
    for (const std::string program : {"hello", "world"}) {
        if (contains(line + " ", " " + program + " ")) return true;
    }
    return false;
}

TEST(ToolExamples, EveryHelpExampleRuns) {
    const ExampleDevice prepared;
    for (const std::string &command : kCommands) {
        const std::vector<std::string> examples = examples_of(codesign({command, "--help"}).out);
        EXPECT_FALSE(examples.empty()) << command << " shows no example";
        for (const std::string &example : examples) {
            SCOPED_TRACE(example);
            EXPECT_EQ(0u, example.find("codesign "));
            if (names_a_program(example) && !have_c_compiler()) continue;
            // Each example on a fresh copy: some consume their files.
            const cstest::TempDir device;
            std::filesystem::copy(prepared.path(), device.path(), std::filesystem::copy_options::recursive);
            const RunResult r = run_in(device.path(), device.path(), example);
            EXPECT_EQ(0, r.status) << r.out << r.err;
            if (contains(example, "--json")) {
                EXPECT_EQ(0, json_output(r)["exit_code"].integer());
            }
        }
    }
}

// The ```sh blocks of a Markdown file that run the codesign tool.
std::vector<std::string> codesign_blocks(const std::string &markdown_file) {
    const Bytes bytes = cstest::read_file(markdown_file);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> blocks;
    std::string line, block;
    bool inside = false, runs_codesign = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```sh") {
            inside = true;
            block.clear();
            runs_codesign = false;
        } else if (inside && line == "```") {
            inside = false;
            if (runs_codesign) blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
            if (line.starts_with("codesign ")) runs_codesign = true;
        }
    }
    return blocks;
}

TEST(ToolExamples, ReadmeBlocksRunAsWritten) {
    const std::vector<std::string> readmes = {"README.md", "tools/codesign/README.md", "examples/device/README.md"};
    std::size_t blocks_run = 0;
    for (const std::string &readme : readmes) {
        for (const std::string &block : codesign_blocks(std::string(CODESIGN_SOURCE_DIR) + "/" + readme)) {
            SCOPED_TRACE(readme + ":\n" + block);
            const cstest::TempDir scratch; // mktemp in the blocks lands here
            const RunResult r = run_in(CODESIGN_SOURCE_DIR, scratch.path(),
                                       "TMPDIR=" + cmdtest::shell_quote(scratch.path()) + " bash -e -c " +
                                           cmdtest::shell_quote(block));
            EXPECT_EQ(0, r.status) << r.out << r.err;
            ++blocks_run;
        }
    }
    EXPECT_GE(blocks_run, 2u) << "the READMEs show the tool at work";
}

} // namespace
} // namespace tooltest
