// SPDX-License-Identifier: Apache-2.0
#include <codesign/host.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Restores CODESIGN_DEVICE_ROOT and the default root when a test is done.
class RootEnvironment {
public:
    // An unset variable leaves saved_ without a value, which is different from an empty text, so
    // the destructor can restore either state exactly.
    RootEnvironment() {
        if (const char *value = std::getenv(kName)) saved_ = value;
    }
    ~RootEnvironment() {
        set(saved_ ? saved_->c_str() : nullptr);
        // Null drops the set root, so the environment or "/" decides again.
        cs_host_set_device_root(nullptr);
    }
    static void set(const char *value) {
        if (value == nullptr) {
            unsetenv(kName);
        } else {
            setenv(kName, value, 1);
        }
    }

private:
    static constexpr const char *kName = "CODESIGN_DEVICE_ROOT";
    std::optional<std::string> saved_;
};

// The failure text does not start with a slash, so it cannot be mistaken for one of the mapped
// paths expected here.
std::string mapped(const char *path) {
    char out[PATH_MAX];
    if (platform_map_device_path(path, out, sizeof out) != 0) return "<no fit>";
    return out;
}

TEST(DeviceRoot, SetRootThenEnvironmentThenSlashDecideWhereDevicePathsGo) {
    RootEnvironment restore;
    struct Case {
        const char *set_root; // null: not set
        const char *env;      // null: unset
        const char *path;
        const char *root;
        const char *expected;
    };
    // Slashes at the end of the root are dropped when joining, though cs_host_device_root() still
    // reports them, and a relative path gets the slash it lacks. An empty variable counts as
    // unset. A root set to "/" still wins over the environment.
    const Case cases[] = {
        {"/dev-root", nullptr, "/tmp/csinfo", "/dev-root", "/dev-root/tmp/csinfo"},
        {"/dev-root//", nullptr, "/tmp/csinfo", "/dev-root//", "/dev-root/tmp/csinfo"},
        {"/dev-root", nullptr, "bootflash/x", "/dev-root", "/dev-root/bootflash/x"},
        {"/dev-root", "/env-root", "/tmp/csinfo", "/dev-root", "/dev-root/tmp/csinfo"},
        {nullptr, "/env-root", "/proc/rmonbifo/mlhash", "/env-root", "/env-root/proc/rmonbifo/mlhash"},
        {nullptr, "", "/tmp/csinfo", "/", "/tmp/csinfo"},
        {nullptr, nullptr, "/sys/bus/platform/devices/cpld/board_subtype", "/",
         "/sys/bus/platform/devices/cpld/board_subtype"},
        {"/", "/env-root", "/bootflash/cs_verify_rc.txt", "/", "/bootflash/cs_verify_rc.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " root " + c.root);
        // Both sources are set for every case, null included, so that nothing carries over from
        // the case before.
        RootEnvironment::set(c.env);
        cs_host_set_device_root(c.set_root);
        EXPECT_STREQ(c.root, cs_host_device_root());
        EXPECT_EQ(c.expected, mapped(c.path));
    }
}

TEST(DeviceRoot, TempRootOfTheTestsIsUsedAndLeftBehind) {
    RootEnvironment restore;
    // Gives the root a visible value to fall back to once the temporary one is gone.
    RootEnvironment::set("/env-root");
    {
        cstest::DeviceRoot root;
        EXPECT_EQ(root.path() + "/tmp/csinfo", mapped("/tmp/csinfo"));
    }
    EXPECT_EQ("/env-root/tmp/csinfo", mapped("/tmp/csinfo"));
}

TEST(DeviceRoot, MappedPathThatDoesNotFitIsRefusedWithAnEmptyText) {
    RootEnvironment restore;
    cs_host_set_device_root("/r");
    const std::string full = "/r/tmp/csinfo";
    struct Case {
        size_t out_size;
        int result;
        std::string text;
    };
    // The full path has 13 characters, so 14 bytes hold it with its terminator and 13 do not. A
    // size of 1 has room for the terminator alone.
    const Case cases[] = {
        {full.size() + 1, 0, full},
        {full.size(), -1, ""},
        {4, -1, ""},
        {1, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out_size);
        char out[64];
        // Fills the buffer with a marker, so that the byte just behind the given size shows
        // whether anything was written there.
        std::fill(std::begin(out), std::end(out), 'x');
        EXPECT_EQ(c.result, platform_map_device_path("/tmp/csinfo", out, c.out_size));
        // Reads up to the terminator, so a refusal must still write one at the start.
        EXPECT_EQ(c.text, std::string(out));
        EXPECT_EQ('x', out[c.out_size]) << "wrote past the buffer";
    }
    char out[8];
    EXPECT_EQ(-1, platform_map_device_path(nullptr, out, sizeof out));
    EXPECT_EQ(-1, platform_map_device_path("/tmp/csinfo", nullptr, 8));
    EXPECT_EQ(-1, platform_map_device_path("/tmp/csinfo", out, 0));
}

TEST(DeviceRoot, RootLongerThanAnyPathMakesMappingFailInsteadOfFallingBackToSlash) {
    RootEnvironment restore;
    // The root alone exceeds PATH_MAX. It must be reported back whole, while mapping below it
    // fails.
    const std::string long_root = "/" + std::string(PATH_MAX + 10, 'd');
    cs_host_set_device_root(long_root.c_str());
    EXPECT_EQ(long_root, cs_host_device_root());
    EXPECT_EQ("<no fit>", mapped("/tmp/csinfo"));
    char *mount = nullptr;
    // The lookup of a mount path has to fail as well and leave the pointer null.
    EXPECT_NE(0, get_udev_mntpath("bootflash", &mount));
    EXPECT_EQ(nullptr, mount);
}

} // namespace
