// SPDX-License-Identifier: Apache-2.0
// The committed demo devices are what scripts/make-demo-device.sh makes, byte for byte.
#include "codesign_tool/tool_harness.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tooltest {
namespace {

// Every file under dir (its README.md aside) by relative path.
std::map<std::string, Bytes> tree(const std::string &dir) {
    std::map<std::string, Bytes> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Directories are walked into but get no entry of their own, so an empty folder on one
        // side goes unnoticed.
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), dir).string();
        // Compares the whole relative path, so just the top-level README.md is left out; one in a
        // subfolder is still compared.
        if (relative == "README.md") continue;
        files[relative] = cstest::read_file(entry.path().string());
    }
    return files;
}

TEST(DemoDevice, RegeneratesByteForByte) {
    const cstest::TempDir out;
    const RunResult r = cmdtest::run(CODESIGN_SOURCE_DIR "/scripts/make-demo-device.sh",
                                     {"--cs-sign", cmdtest::cs_sign_path(), "--out", out.path()});
    ASSERT_EQ(0, r.status) << r.err;
    for (const std::string name : {"device", "device-ldwm"}) {
        const auto made = tree(out.path() + "/" + name);
        const auto committed = tree(CODESIGN_SOURCE_DIR "/examples/" + name);
        // Two empty trees would compare equal, so at least 21 files must have been made.
        EXPECT_GT(made.size(), 20u) << name;
        // Equal counts, with each committed path found below, make the two sets of names the same;
        // without this an extra generated file would pass.
        ASSERT_EQ(committed.size(), made.size()) << name;
        for (const auto &[path, bytes] : committed) {
            const auto it = made.find(path);
            ASSERT_NE(made.end(), it) << name << "/" << path;
            EXPECT_EQ(bytes, it->second) << name << "/" << path;
        }
    }
}

} // namespace
} // namespace tooltest
