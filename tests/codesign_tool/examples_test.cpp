// SPDX-License-Identifier: Apache-2.0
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

bool names_a_program(const std::string &line) { return contains(line, "hello") || contains(line, "world"); }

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

// The ```sh blocks of a Markdown file that run the codesign tool; with a section heading, only
// those of that section.
std::vector<std::string> codesign_blocks(const std::string &markdown_file, const std::string &section) {
    std::istringstream in(cstest::read_text(markdown_file));
    std::vector<std::string> blocks;
    std::string line, block;
    bool inside = false, runs_codesign = false, in_section = section.empty();
    while (std::getline(in, line)) {
        if (!inside && !section.empty() && line.starts_with("## ")) in_section = line == section;
        if (!in_section) continue;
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
    struct Readme {
        std::string file;
        std::string section; // empty: the whole file
    };
    const Readme readmes[] = {{"README.md", "## Tools"}, {"tools/codesign/README.md", ""}, {"examples/device/README.md", ""}};
    for (const Readme &readme : readmes) {
        const std::vector<std::string> blocks = codesign_blocks(std::string(CODESIGN_SOURCE_DIR) + "/" + readme.file, readme.section);
        EXPECT_FALSE(blocks.empty()) << readme.file << " shows the tool at work";
        for (const std::string &block : blocks) {
            SCOPED_TRACE(readme.file + ":\n" + block);
            // In a scratch folder that shows the repository's files through links: what a block
            // writes stays there, and mktemp lands there too.
            const cstest::TempDir scratch;
            for (const char *name : {"README.md", "examples", "keys"}) {
                std::filesystem::create_symlink(std::string(CODESIGN_SOURCE_DIR) + "/" + name, scratch.path() + "/" + name);
            }
            const RunResult r = run_in(scratch.path(), scratch.path(),
                                       "TMPDIR=" + cmdtest::shell_quote(scratch.path()) + " bash -e -c " +
                                           cmdtest::shell_quote(block));
            EXPECT_EQ(0, r.status) << r.out << r.err;
        }
    }
}

} // namespace
} // namespace tooltest
