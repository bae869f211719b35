// SPDX-License-Identifier: Apache-2.0
// Device file names resolved by the host platform stay inside the device root.
#include <codesign/commands.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Resolved {
    std::string path; // empty: refused
    std::string output;
};

Resolved resolve(const std::string &name) {
    Resolved r;
    cstest::StdoutCapture capture;
    char *path = convert_filename_from_quor_to_linux(name.c_str());
    r.output = capture.take();
    if (path != nullptr) {
        r.path = path;
        std::free(path);
    }
    return r;
}

TEST(DeviceFileNames, DotDotNeverLeavesTheMountDirectory) {
    cstest::DeviceRoot root;
    cstest::make_dirs(root.path() + "/bootflash/images");
    cstest::make_dirs(root.path() + "/harddisk");
    const std::string leaves = " ('..' would leave the device's mount directory)\n";
    struct Case {
        std::string name;
        std::string path; // empty: refused with the message
    };
    const Case cases[] = {
        {"bootflash:images/a.pkg", "/bootflash/images/a.pkg"},
        {"bootflash:images/../a.pkg", "/bootflash/images/../a.pkg"},
        {"bootflash:./images/./../images/a.pkg", "/bootflash/./images/./../images/a.pkg"},
        {"bootflash:a/b/../../c", "/bootflash/a/b/../../c"},
        {"stby-bootflash:images/a.pkg", "/bootflash/images/a.pkg"},
        {"bootflash:/images/a.pkg", "/bootflash//images/a.pkg"},
        {"bootflash:..", ""},
        {"bootflash:../harddisk/x", ""},
        {"bootflash:../../../../etc/passwd", ""},
        {"bootflash:images/../../x", ""},
        {"bootflash:/../x", ""},
        {"bootflash:a/../../b/c", ""},
        {"stby-bootflash:images/../../../etc/passwd", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Resolved r = resolve(c.name);
        if (c.path.empty()) {
            EXPECT_EQ("", r.path);
            const std::string shown = c.name.starts_with("stby-") ? c.name.substr(5) : c.name;
            EXPECT_EQ("Failed to resolve file " + shown + leaves, r.output);
        } else {
            EXPECT_EQ(root.path() + c.path, r.path);
            EXPECT_EQ("", r.output);
        }
    }
}

TEST(DeviceFileNames, SymbolicLinksOutOfTheRootAreRefused) {
    cstest::DeviceRoot root;
    cstest::TempDir outside;
    const std::string secret = outside.file("secret");
    cstest::write_file(secret, {1, 2, 3});
    cstest::make_dirs(root.path() + "/bootflash/inner");
    root.write("bootflash/inner/file", "x");
    std::filesystem::create_symlink(outside.path(), root.path() + "/bootflash/out");
    std::filesystem::create_symlink(root.path() + "/bootflash/inner", root.path() + "/bootflash/in");

    const Resolved out = resolve("bootflash:out/secret");
    EXPECT_EQ("", out.path);
    EXPECT_EQ("Failed to resolve file bootflash:out/secret (it leads out of the device root through a symbolic link)\n",
              out.output);
    EXPECT_EQ(root.path() + "/bootflash/in/file", resolve("bootflash:in/file").path) << "a link inside the root";
    EXPECT_EQ(root.path() + "/bootflash/missing", resolve("bootflash:missing").path) << "nothing there yet";
    EXPECT_EQ(nullptr, platform_device_file_refusal("bootflash", "inner/file"));
    EXPECT_NE(nullptr, platform_device_file_refusal("bootflash", nullptr));
}

} // namespace
