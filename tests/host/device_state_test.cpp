// SPDX-License-Identifier: Apache-2.0
#include <codesign/host.h>
#include <codesign/keys.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(DeviceState, DecimalStatusFilesReadAsTheirNumberElseZero) {
    struct Call {
        const char *file;
        int (*get)();
    };
    const Call calls[] = {
        {"platform/image-load-status", platform_get_dev_image_load_status},
        {"platform/sec-rollover-supported", cs_platform_sec_rollover_key_supported},
    };
    struct Case {
        std::optional<std::string> file; // nothing: no file
        int value;
    };
    // Whitespace around the number and a leading minus are accepted, so " \t2 \n" gives 2 and "-3"
    // gives -3. Trailing text, a second number, a hex prefix, a plus sign or too many digits turn
    // the whole file into 0, not into the part that could be read.
    const Case cases[] = {
        {std::nullopt, 0}, {"1", 1},   {"1\n", 1},  {" \t2 \n", 2},         {"0", 0},
        {"-3", -3},        {"", 0},    {"abc", 0},  {"1x", 0},              {"1 2", 0},
        {"0x1", 0},        {"+1", 0},  {"99999999999", 0},
    };
    for (const Call &call : calls) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(call.file) + " holding " + c.file.value_or("nothing"));
            // The root is made anew for each case, so a status file from an earlier case cannot
            // supply the answer.
            cstest::DeviceRoot root;
            if (c.file) root.write(call.file, *c.file);
            EXPECT_EQ(c.value, call.get());
        }
    }
}

TEST(DeviceState, MountDirectoryIsTheDeviceFolderUnderTheRoot) {
    cstest::DeviceRoot root;
    cstest::make_dirs(root.path() + "/bootflash");
    cstest::make_dirs(root.path() + "/usb0/inner");
    cstest::make_dirs(root.path() + "/a/b");
    root.write("harddisk", "a file, not a folder");
    struct Case {
        const char *device;
        bool found;
    };
    // The name has to be a single path component that is a folder. "a/b", "." and ".." lead to
    // folders that exist and are still refused, and "harddisk" exists but is a plain file.
    const Case cases[] = {
        {"bootflash", true}, {"usb0", true},   {"usb1", false}, {"harddisk", false}, {"", false},
        {".", false},        {"..", false},    {"a/b", false},  {"/bootflash", false}, {"bootflash/", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        char *mount = nullptr;
        const int result = get_udev_mntpath(c.device, &mount);
        if (!c.found) {
            EXPECT_NE(0, result);
            EXPECT_EQ(nullptr, mount);
            continue;
        }
        ASSERT_EQ(0, result);
        ASSERT_NE(nullptr, mount);
        EXPECT_EQ(root.path() + "/" + c.device, mount);
        std::free(mount);
    }
    char *mount = nullptr;
    EXPECT_NE(0, get_udev_mntpath(nullptr, &mount));
    EXPECT_NE(0, get_udev_mntpath("bootflash", nullptr));
}

struct SorrelBuffer {
    uint8_t *data;
    uint16_t size;
};

SorrelBuffer read_sorrel(uint8_t *(*reader)(uint16_t *)) {
    // The size starts at 0xABCD so that a reader which fails without setting it to 0 is noticed.
    SorrelBuffer b{nullptr, 0xABCD};
    b.data = reader(&b.size);
    return b;
}

Bytes pattern(size_t size) {
    Bytes bytes(size);
    // The factor 13 is odd, so the values 1, 14, 27 and so on repeat only after 256 bytes, and a
    // shifted copy does not match.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    return bytes;
}

TEST(DeviceState, HardwareKeySourceIsTheSorrelFolder) {
    struct Reader {
        const char *file;
        uint8_t *(*read)(uint16_t *);
    };
    const Reader readers[] = {
        {"rootkey", cs_read_sorrel_rootkey},
        {"whitelist", cs_read_sorrel_whitelist_keys},
    };
    struct Case {
        const char *what;
        bool folder;
        std::optional<size_t> file_size; // nothing: no file
        int present;
        bool buffer;
    };
    // The size is reported in 16 bits: 65535 still fits, while 65536 would wrap to 0 and must give
    // no buffer. Presence depends on the folder alone, and an empty file still gives a non-null
    // buffer of size 0.
    const Case cases[] = {
        {"no folder", false, std::nullopt, 0, false},
        {"empty folder", true, std::nullopt, 1, false},
        {"small file", true, 600, 1, true},
        {"empty file", true, 0, 1, true},
        {"largest file", true, 65535, 1, true},
        {"file too large for the size", true, 65536, 1, false},
    };
    for (const Reader &reader : readers) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(reader.file) + ": " + c.what);
            cstest::DeviceRoot root;
            if (c.folder) cstest::make_dirs(root.path() + "/platform/sorrel");
            if (c.file_size) root.write(std::string("platform/sorrel/") + reader.file, pattern(*c.file_size));
            EXPECT_EQ(c.present, cs_is_sorrel_keys());
            const SorrelBuffer b = read_sorrel(reader.read);
            if (!c.buffer) {
                EXPECT_EQ(nullptr, b.data);
                EXPECT_EQ(0, b.size);
                continue;
            }
            ASSERT_NE(nullptr, b.data);
            ASSERT_EQ(*c.file_size, b.size);
            EXPECT_EQ(pattern(b.size), Bytes(b.data, b.data + b.size));
            std::free(b.data);
        }
    }
    EXPECT_EQ(nullptr, cs_read_sorrel_rootkey(nullptr));
}

TEST(DeviceState, SorrelFileInPlaceOfTheFolderIsNoHardwareSource) {
    cstest::DeviceRoot root;
    root.write("platform/sorrel", "not a folder");
    EXPECT_EQ(0, cs_is_sorrel_keys());
    uint16_t size = 5;
    EXPECT_EQ(nullptr, cs_read_sorrel_whitelist_keys(&size));
    EXPECT_EQ(0, size);
}

} // namespace
