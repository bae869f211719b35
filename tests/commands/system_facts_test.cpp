// SPDX-License-Identifier: Apache-2.0
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <cstring>
#include <string>

namespace {

// The envelope is filler, because these tests vary only its length: with 31 bytes the entity is
// passed over, with 32 it is used. A null version leaves the verifier-version file out.
void add_entity(const cstest::DeviceRoot &root, int entity, std::size_t envelope_len, const char *version) {
    const std::string dir = "platform/entity/" + std::to_string(entity) + "/";
    root.write(dir + "envelope", std::vector<uint8_t>(envelope_len, 0x11));
    root.write(dir + "verifier-entity", "0\n");
    if (version != nullptr) root.write(dir + "verifier-version", version);
}

// Each buffer has 8 bytes beyond the size the library may fill. They hold '#', so an overrun shows
// as a changed byte, and the leading NUL makes an output that was not written read as an empty
// string.
struct Versions {
    char bootloader[CS_IMAGE_VERSION_BUFFER_SIZE + 8];
    char system[CS_IMAGE_VERSION_BUFFER_SIZE + 8];
    char base[CS_IMAGE_VERSION_BUFFER_SIZE + 8];
    Versions() {
        std::memset(this, '#', sizeof *this);
        bootloader[0] = system[0] = base[0] = '\0';
    }
    void get() { code_sign_get_image_version(bootloader, system, base); }
};

TEST(ImageVersion, TakesTheLastWordOfTheSystemVerifierVersion) {
    cstest::DeviceRoot root;
    add_entity(root, 0, 64, "Boot Loader 17.3.1");
    // Entity 7 supplies the bootloader version, which is kept whole, while the system version from
    // entity 0 is cut to the text after its last space.
    add_entity(root, 7, 64, "BLV 2.0");
    root.write("tmp/sw/rp/local/0/rp_base/mount/.pkginfo", "Build: 17.3.1b\n");
    Versions v;
    v.get();
    EXPECT_STREQ("17.3.1", v.system);
    EXPECT_STREQ("BLV 2.0", v.bootloader);
    EXPECT_STREQ("17.3.1b", v.base);
}

TEST(ImageVersion, PassesOverMissingOrShortEntitiesAndNeverOverruns) {
    cstest::DeviceRoot root;
    add_entity(root, 0, 31, "Boot Loader 1"); // envelope too short: passed over
    add_entity(root, 7, 32, std::string(300, 'v').c_str());
    Versions v;
    // The seed tells an output that was left alone from one that was set to an empty string.
    std::strcpy(v.system, "unchanged");
    v.get();
    EXPECT_STREQ("unchanged", v.system);
    EXPECT_EQ(std::string(CS_IMAGE_VERSION_BUFFER_SIZE - 1, 'v'), v.bootloader);
    for (std::size_t i = CS_IMAGE_VERSION_BUFFER_SIZE; i < sizeof v.bootloader; ++i) {
        EXPECT_EQ('#', v.bootloader[i]) << "written past the buffer at " << i;
    }
    code_sign_get_image_version(nullptr, nullptr, nullptr); // null outputs are skipped
}

TEST(ImageVersion, SystemVersionEndingInASpaceIsEmpty) {
    cstest::DeviceRoot root;
    add_entity(root, 0, 40, "Boot Loader ");
    Versions v;
    // Nothing follows the last space, so the result is empty. The seed proves that the empty
    // string was really written.
    std::strcpy(v.system, "x");
    v.get();
    EXPECT_STREQ("", v.system);
}

TEST(SecureBootHashes, ReadsAllThreeOrSaysWhichFailed) {
    struct Case {
        const char *name;
        int ml, bl, pkg; // file sizes; -1: missing
        int result;
        // The reported length is 64 or 32, so a 33-byte file gives 32. It is set before the
        // package hash is checked, which is why it is 64 in the rows where only pkg fails.
        uint32_t bl_len;
        const char *output;
    };
    const Case cases[] = {
        {"all present", 32, 64, 64, 1, 64, ""},
        {"33-byte bootloader hash", 32, 33, 64, 1, 32, ""},
        {"32-byte bootloader hash", 40, 32, 70, 1, 32, ""},
        {"ml missing", -1, 64, 64, 0, 0, "ERROR: secureboot hash file doesn't exists\n"},
        {"ml short", 31, 64, 64, 0, 0, "ERROR:secureboot hash is less than 32 bytes\n\n"},
        {"bl missing", 32, -1, 64, 0, 0, "ERROR:bootloaderhash file doesn't exists\n"},
        {"bl short", 32, 31, 64, 0, 0, "ERROR:bootloader hash is not correct\n"},
        {"pkg missing", 32, 64, -1, 0, 64, "ERROR:pkghash file doesn't exists\n"},
        {"pkg short", 32, 64, 63, 0, 64, "ERROR:OS image hash is not correct\n"},
    };
    for (const Case &c : cases) {
        cstest::DeviceRoot root;
        const auto put = [&](const char *name, int size) {
            if (size >= 0) root.write(std::string("proc/rmonbifo/") + name, std::vector<uint8_t>(size, 0xA5));
        };
        put("mlhash", c.ml);
        put("bootloaderhash", c.bl);
        put("pkghash", c.pkg);
        uint8_t ml[32], bl[64], pkg[64];
        uint32_t ml_len = 0, bl_len = 0, pkg_len = 0;
        cstest::StdoutCapture cap;
        const int result = code_sign_secureboot_get_hashes(ml, &ml_len, bl, &bl_len, pkg, &pkg_len);
        EXPECT_EQ(c.output, cap.take()) << c.name;
        EXPECT_EQ(c.result, result) << c.name;
        EXPECT_EQ(c.bl_len, bl_len) << c.name;
        if (result == 1) {
            EXPECT_EQ(32u, ml_len);
            EXPECT_EQ(64u, pkg_len);
        }
    }
}

} // namespace
