// SPDX-License-Identifier: Apache-2.0
// The tool's exit status for each kind of ending, each case beside its neighbour on the other
// side: success, a verification's own status, a usage error (100), a device without what the
// command needs (101), and a file or report the command could not write (102).
#include "tool_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tooltest {
namespace {

TEST(ToolExitCodes, EachKindOfEnding) {
    const DeviceCopy device;
    const cstest::TempDir empty;
    const std::string pkg = device.at("pkg.bin");
    const std::string sig = device.at("pkg.sig");
    write_vman_package(device, pkg, sig);
    std::filesystem::create_directory(device.at("folder"));
    Bytes bad = cstest::read_file(device.at("bootflash/images/demo.pkg"));
    bad[bad.size() / 3] ^= 0x01; // in the signed bytes, before the envelope
    cstest::write_file(device.at("bootflash/images/bad.pkg"), bad);
    const std::string q = cmdtest::shell_quote(device.path());
    const auto line = [&](const std::string &rest) { return "codesign --device " + q + " " + rest; };
    struct Case {
        const char *name;
        std::string line;
        int status;
    };
    const Case cases[] = {
        {"a package that verifies", line("verify bootflash:images/demo.pkg"), 0},
        {"a package that does not", line("verify bootflash:images/bad.pkg"), 19},
        {"no command", "codesign --device " + q, kUsage},
        {"an unknown option", line("verify --no-such-option bootflash:images/demo.pkg"), kUsage},
        {"a folder to verify: its status, 8", line("verify-file " + cmdtest::shell_quote(device.at("folder"))), 8},
        {"show keys", line("show keys"), 0},
        {"show keys on a device without key storage", "codesign --device " + cmdtest::shell_quote(empty.path()) + " show keys",
         kToolError},
        {"package show", line("package show " + cmdtest::shell_quote(pkg) + " " + cmdtest::shell_quote(sig)), 0},
        {"package show, no folder for its copies",
         "TMPDIR=" + cmdtest::shell_quote(device.at("no-such-folder")) + " " +
             line("package show " + cmdtest::shell_quote(pkg) + " " + cmdtest::shell_quote(sig)),
         kOutputError},
        {"a report to standard output", line("show keys > /dev/null"), 0},
        {"a report that cannot be written", line("show keys > /dev/full"), kOutputError},
        {"a JSON report that cannot be written", line("--json show keys > /dev/full"), kOutputError},
        {"a failed verification whose report cannot be written", line("verify bootflash:images/bad.pkg > /dev/full"),
         19},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run_in(device.path(), device.path(), c.line);
        EXPECT_EQ(c.status, r.status) << c.line << "\n" << r.out << r.err;
    }
}

} // namespace
} // namespace tooltest
