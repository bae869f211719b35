// SPDX-License-Identifier: Apache-2.0
// libcodesign's own hardware key source and the missing secondary-rollover function, in a
// program whose platform layer provides neither.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "keys/key_record_builder.hpp"
#include "memory_platform.hpp"
#include "common/status_codes.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

extern "C" int cs_platform_sec_rollover_key_supported(void) __attribute__((weak));

namespace {

using keytest::Bytes;

// Runs f with standard output going to a file under the build tree and returns what it wrote.
std::string captured(const std::function<void()> &f) {
    std::fflush(stdout);
    char path[] = CODESIGN_BINARY_DIR "/platform-defaults-XXXXXX";
    const int fd = ::mkstemp(path);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    f();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path);
    return text;
}

class PlatformDefaults : public ::testing::Test {
protected:
    void SetUp() override { memplat::reset(); }
    void TearDown() override {
        EXPECT_EQ(0, memplat::open_handles());
        cs_enable_debug_flag(0x3F, 0);
    }
};

TEST_F(PlatformDefaults, HardwareKeySourceIsAbsent) {
    const struct {
        int flags;
        std::string output;
    } cases[] = {
        {0, ""},
        {CS_DEBUG_ERRORS | CS_DEBUG_KEY, ""},
        {CS_DEBUG_VERBOSE, "\nChecking for Sorrel keys.... \nSTUBBED: returns FALSE\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        cs_enable_debug_flag(0x3F, 0);
        cs_enable_debug_flag(c.flags, 1);
        int present = -1;
        EXPECT_EQ(c.output, captured([&] { present = cs_is_sorrel_keys(); }));
        EXPECT_EQ(0, present);
    }
    uint16_t size = 0x1234;
    std::string output = captured([&] { EXPECT_EQ(nullptr, cs_read_sorrel_rootkey(&size)); });
    EXPECT_EQ(0x1234, size);
    output += captured([&] { EXPECT_EQ(nullptr, cs_read_sorrel_whitelist_keys(&size)); });
    EXPECT_EQ(0x1234, size);
    EXPECT_EQ("", output);
}

// Without the hardware source the platform getter reads the platform's storage.
TEST_F(PlatformDefaults, PlatformGetterReadsThePlatformStorage) {
    memplat::storages()[0] = {true, keytest::filler(24, 3)};
    cs_enable_debug_flag(CS_DEBUG_VERBOSE, 1);
    uint8_t *buffer = nullptr;
    uint32_t size = 0;
    cs_status status = 1;
    EXPECT_EQ("\nGetting key record buffer for storage 0\nChecking for Sorrel keys.... \nSTUBBED: returns FALSE\n"
              "\n%Size of the platform key storage (24)",
              captured([&] { status = code_sign_get_platform_key_record_buffer(&buffer, &size, 0); }));
    ASSERT_EQ(cs::status::kOk, status);
    EXPECT_EQ(keytest::filler(24, 3), Bytes(buffer, buffer + size));
    std::free(buffer);
    EXPECT_EQ(1u, memplat::opens()[0]);
}

// A record whose signature fails with the rollover key is not tried against a secondary key
// when the platform has no secondary-rollover function, even though storage 4 holds a key.
TEST_F(PlatformDefaults, NoSecondaryRolloverWithoutThePlatformFunction) {
    ASSERT_EQ(nullptr, cs_platform_sec_rollover_key_supported);
    const Bytes rollover = keytest::v1_record({.key_type = 3, .signature = std::nullopt}).pad_to_8().build();
    memplat::storages()[CS_KEY_STORAGE_REVOCATION] = {true, rollover};
    memplat::storages()[CS_KEY_STORAGE_SEC_ROLLOVER] = {true, rollover};

    Bytes storage = keytest::v1_record().pad_to_8().build();
    keytest::Walk walk(storage);
    code_sign_key_record rec{};
    ASSERT_EQ(cs::status::kOk, walk.v1(rec));
    EXPECT_EQ(cs::status::kKeyIntegrityFailure, cs_verify_key_signature(&rec));
    EXPECT_EQ(1u, memplat::opens()[CS_KEY_STORAGE_REVOCATION]);
    EXPECT_EQ(0u, memplat::opens()[CS_KEY_STORAGE_SEC_ROLLOVER]);
    code_sign_cleanup_key_record(&rec);
}

} // namespace
