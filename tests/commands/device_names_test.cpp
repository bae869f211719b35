// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "commands/commands_fixture.hpp"
#include "common/alloc.hpp"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Turns QUOR-style names such as bootflash:x.pkg into Linux paths beneath a temporary device root
// and checks both the path and the text printed on the way. Each conversion goes through one
// helper, which captures standard output around the library call and hands back path and text
// together. A test needs its device root, with the device directories made, before it converts a
// name. A null path stands for a failure, and the printed text then tells which one.
struct FreeText {
    void operator()(char *p) const { std::free(p); }
};

// A null path needs no special care, since unique_ptr calls its deleter only for a non-null
// pointer.
struct Converted {
    std::unique_ptr<char, FreeText> path;
    std::string output;
};

// The capture has to start before the library call and be taken after it, so output is filled in
// once the path is already owned.
Converted convert(const char *name) {
    cstest::StdoutCapture capture;
    Converted c{std::unique_ptr<char, FreeText>(convert_filename_from_quor_to_linux(name)), ""};
    c.output = capture.take();
    return c;
}

TEST(DeviceNames, DeviceAndPathJoinUnderTheMountDirectory) {
    cstest::DeviceRoot root;
    cstest::make_dirs(root.path() + "/bootflash");
    struct Case {
        const char *name;
        std::string path;
    };
    // Only the bootflash directory exists here, none of the files or the images subdirectory, so a
    // conversion depends on the device part alone.
    const Case cases[] = {
        {"bootflash:x.pkg", "/bootflash/x.pkg"},
        {"stby-bootflash:x.pkg", "/bootflash/x.pkg"}, // the standby unit's device is the local one
        {"bootflash:images/a.pkg", "/bootflash/images/a.pkg"},
        {"bootflash:", "/bootflash/"},
        {"bootflash:a:b", "/bootflash/a:b"}, // only the first colon separates
    };
    for (const Case &c : cases) {
        const Converted r = convert(c.name);
        // Stops the test on null, because the next comparison reads the path as a C string.
        ASSERT_NE(nullptr, r.path) << c.name << ": " << r.output;
        EXPECT_EQ(root.path() + c.path, r.path.get()) << c.name;
        EXPECT_EQ("", r.output) << c.name;
    }
}

TEST(DeviceNames, FailuresPrintTheirReasonAndReturnNull) {
    cstest::DeviceRoot root;
    cstest::make_dirs(root.path() + "/bootflash");
    // With this directory present, bootflash/../images leads to a real place, so its row shows
    // that the device part is refused even though the path would exist.
    cstest::make_dirs(root.path() + "/images");
    const std::string long_device(1024, 'd');
    const std::string longest_device(1023, 'd');
    struct Case {
        std::string name;
        std::string output;
    };
    const Case cases[] = {
        {"bootflash/x.pkg", "Filename bootflash/x.pkg is not in QUOR format\n"},
        {"nodev:x.pkg", "Failed to resolve file nodev:x.pkg\n"},
        {"stby-nodev:x.pkg", "Failed to resolve file nodev:x.pkg\n"}, // named without its prefix
        {":x.pkg", "Failed to resolve file :x.pkg\n"},
        {"bootflash/../images:x", "Failed to resolve file bootflash/../images:x\n"},
        // A device part of 1023 characters is copied and asked for; one more is refused unread.
        {longest_device + ":x", "Failed to resolve file " + longest_device + ":x\n"},
        {long_device + ":x", "Filename " + std::string(64, 'd') + "...: device name longer than 1023 characters\n"},
        {"stby-" + long_device + ":x",
         "Filename " + std::string(64, 'd') + "...: device name longer than 1023 characters\n"},
    };
    for (const Case &c : cases) {
        const Converted r = convert(c.name.c_str());
        EXPECT_EQ(nullptr, r.path) << c.name;
        // For the 1023-character device, the 23 characters of "Failed to resolve file " leave room
        // for 1000 of the d's, and the rest of the line is lost, line end included.
        EXPECT_EQ(c.output.substr(0, 1023), r.output) << c.name.substr(0, 40); // a trace line holds 1023

    }
    EXPECT_EQ("Null file path", convert(nullptr).output);
}

TEST(DeviceNames, NoMemoryForThePath) {
    cstest::DeviceRoot root;
    cstest::make_dirs(root.path() + "/bootflash");
    // Armed only once the root and its directory exist, so the device resolves and the failure
    // falls on the path; disarmed before the expectations run.
    cs::test::fail_allocation(1);
    const Converted r = convert("bootflash:x.pkg");
    cs::test::fail_allocation(0);
    EXPECT_EQ(nullptr, r.path);
    EXPECT_EQ("Failed to allocate memory\n", r.output);
}

} // namespace
