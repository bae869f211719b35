// SPDX-License-Identifier: Apache-2.0
// Device file names resolved by the host platform stay inside the device root.
#include <codesign/commands.h>
#include <codesign/host.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// What one name resolved to, together with the text printed on the way.
struct Resolved {
    std::string path; // empty: refused
    std::string output;
};

// The returned path belongs to the caller and is released with free() once copied. A null result
// leaves path empty, which the tests read as a refusal.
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
    // The depth below the mount directory may never drop under zero, even for a moment.
    // "a/b/../../c" goes 1, 2, 1, 0, 1 and passes; "a/../../b/c" goes 1, 0, -1 and is refused
    // although it would end deeper. Empty parts and "." add no depth, so "/../x" is refused too.
    // Accepted names keep their dots and double slashes as written.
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
            // The message shows the name without its five-character "stby-" prefix.
            const std::string shown = c.name.starts_with("stby-") ? c.name.substr(5) : c.name;
            EXPECT_EQ("Failed to resolve file " + shown + leaves, r.output);
        } else {
            EXPECT_EQ(root.path() + c.path, r.path);
            // An accepted name must print nothing.
            EXPECT_EQ("", r.output);
        }
    }
}

TEST(DeviceFileNames, SymbolicLinksOutOfTheRootAreRefused) {
    cstest::DeviceRoot root;
    cstest::TempDir outside;
    const std::string secret = outside.file("secret");
    // The target really exists, so the refusal below comes from the link and not from a missing
    // file.
    cstest::write_file(secret, {1, 2, 3});
    cstest::make_dirs(root.path() + "/bootflash/inner");
    root.write("bootflash/inner/file", "x");
    // One link leads to a directory outside the root and the other stays inside, so links as such
    // are not what is refused.
    std::filesystem::create_symlink(outside.path(), root.path() + "/bootflash/out");
    std::filesystem::create_symlink(root.path() + "/bootflash/inner", root.path() + "/bootflash/in");

    const Resolved out = resolve("bootflash:out/secret");
    EXPECT_EQ("", out.path);
    EXPECT_EQ("Failed to resolve file bootflash:out/secret (it leads out of the device root through a symbolic link)\n",
              out.output);
    // The result keeps the link's own name instead of the directory it points to.
    EXPECT_EQ(root.path() + "/bootflash/in/file", resolve("bootflash:in/file").path) << "a link inside the root";
    EXPECT_EQ(root.path() + "/bootflash/missing", resolve("bootflash:missing").path) << "nothing there yet";
    // Null means no objection; a refusal returns a non-null pointer, and a null file name is
    // refused as well.
    EXPECT_EQ(nullptr, platform_device_file_refusal("bootflash", "inner/file"));
    EXPECT_NE(nullptr, platform_device_file_refusal("bootflash", nullptr));
}

// Where a symbolic link may point, and which device names reach a mount directory: each case
// beside its nearest neighbour on the other side. The root is base/root; beside it lies
// base/root-other, whose path starts with the root's text but is not under it.
TEST(DeviceFileNames, EachPathALinkOrNameMayReach) {
    cstest::TempDir base;
    const std::string root = base.path() + "/root";
    cstest::make_dirs(root + "/bootflash/inner");
    cstest::make_dirs(root + "/harddisk");
    cstest::make_dirs(base.path() + "/root-other/bootflash");
    cstest::make_dirs(base.path() + "/rootx");
    cstest::write_file(root + "/bootflash/inner/file", {1});
    cstest::write_file(base.path() + "/root-other/secret", {2});
    cstest::write_file(base.path() + "/rootx/secret", {3});
    const auto link = [&](const std::string &target, const std::string &name) {
        std::filesystem::create_symlink(target, root + "/bootflash/" + name);
    };
    link(base.path() + "/root-other", "sibling");
    link(base.path() + "/rootx", "prefix");
    link(base.path(), "parent");
    link(root, "whole-root");
    link(root + "/harddisk", "other-device");
    link("../../root-other", "relative-sibling");
    link("../harddisk", "relative-device");
    cstest::DeviceRoot restore; // resets the device root when the test ends
    const std::string leads_out = "it leads out of the device root through a symbolic link";
    const std::string leaves = "'..' would leave the device's mount directory";
    struct Case {
        const char *device;
        const char *path;
        std::string refusal; // empty: allowed
    };
    const Case cases[] = {
        {"bootflash", "sibling/secret", leads_out},
        {"bootflash", "sibling", leads_out},
        {"bootflash", "relative-sibling/secret", leads_out},
        {"bootflash", "prefix/secret", leads_out},
        {"bootflash", "parent", leads_out},
        {"bootflash", "parent/root", ""},
        {"bootflash", "parent/root/harddisk", ""},
        {"bootflash", "whole-root", ""},
        {"bootflash", "whole-root/bootflash/inner/file", ""},
        {"bootflash", "other-device", ""},
        {"bootflash", "relative-device", ""},
        {"bootflash", "inner/file", ""},
        {"bootflash", "inner/..", ""},
        {"bootflash", "inner/../..", leaves},
        {"bootflash", "./inner/./file", ""},
        {"bootflash", "./..", leaves},
        {"bootflash", "././..", leaves},
        {"bootflash", "inner/./../.", ""},
        {"bootflash", "inner/./../..", leaves},
        {"bootflash", "", ""},
        {"bootflash", ".", ""},
        {"bootflash", "..", leaves},
    };
    for (const bool trailing_slash : {false, true}) {
        cs_host_set_device_root((root + (trailing_slash ? "/" : "")).c_str());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.device) + ":" + c.path + (trailing_slash ? " (root given with a slash)" : ""));
            const char *refusal = platform_device_file_refusal(c.device, c.path);
            EXPECT_EQ(c.refusal, refusal == nullptr ? "" : refusal);
        }
    }

    // A device name is one component naming a folder directly under the root.
    cs_host_set_device_root(root.c_str());
    struct Name {
        const char *device;
        bool mounted;
    };
    const Name names[] = {
        {"bootflash", true}, {"harddisk", true},   {"bootflash/inner", false}, {"..", false},
        {".", false},        {"", false},          {"../root-other", false},   {"missing", false},
        {"bootflash.", false},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.device);
        char *mount = nullptr;
        const int rc = get_udev_mntpath(n.device, &mount);
        EXPECT_EQ(n.mounted ? 0 : -1, rc);
        if (n.mounted && mount != nullptr) {
            EXPECT_EQ(root + "/" + n.device, mount);
        }
        std::free(mount);
        const Resolved r = resolve(std::string(n.device) + ":x");
        EXPECT_EQ(n.mounted ? root + "/" + n.device + "/x" : "", r.path);
    }
}

} // namespace
