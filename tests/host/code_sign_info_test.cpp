// SPDX-License-Identifier: Apache-2.0
#include <codesign/host.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i modulo 256: seed 1 gives 1, 8, 15 and so on. Different seeds differ from
// the first byte on, so two envelopes of equal size cannot be confused.
Bytes envelope_of(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// Copies the bytes out, so the result survives a later call that replaces the record. A null
// record and a null envelope both come back empty; tests that must tell them apart look at the
// pointers.
Bytes envelope_in(const platform_code_sign_info *info) {
    if (info == nullptr || info->envelope == nullptr) return {};
    return Bytes(info->envelope, info->envelope + info->envelope_len);
}

TEST(CodeSignInfo, LocalEntityRecordHoldsItsFolder) {
    cstest::DeviceRoot root;
    root.write("platform/entity/3/envelope", envelope_of(300, 1));
    root.write("platform/entity/3/verifier-entity", "4\n");
    root.write("platform/entity/3/verifier-version", "12.2(33r)\n");
    const platform_code_sign_info *info = platform_get_code_sign_info(3);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(4, info->verifier_entity);
    EXPECT_STREQ("12.2(33r)", info->verifier_version);
    EXPECT_EQ(300u, info->envelope_len);
    EXPECT_EQ(envelope_of(300, 1), envelope_in(info));
}

// Entities 8 and -1 have folders with an envelope and are still refused, so the range decides and
// not the missing folder. The folder "01" must not be taken for entity 1, and 5 is a plain file.
TEST(CodeSignInfo, MissingFolderOrEntityOutsideTheRangeIsNoEntity) {
    cstest::DeviceRoot root;
    for (const char *folder : {"platform/entity/8", "platform/entity/-1", "platform/entity/01"}) {
        root.write(std::string(folder) + "/envelope", envelope_of(40, 0));
    }
    root.write("platform/entity/5", "a file, not a folder");
    for (int entity : {0, 1, 5, 7, 8, -1, 100}) {
        SCOPED_TRACE(entity);
        EXPECT_EQ(nullptr, platform_get_code_sign_info(entity));
        // No module folder is written in this test, so the module lookup has nothing to find for
        // these entities either.
        EXPECT_EQ(nullptr, platform_get_code_sign_info_from_module(entity, 0, 0));
    }
}

TEST(CodeSignInfo, MissingFilesGiveAnEmptyEnvelopeUnknownVerifierAndNoVersion) {
    cstest::DeviceRoot root;
    // An empty folder is enough for a record to exist; what is missing shows in its fields.
    cstest::make_dirs(root.path() + "/platform/entity/0");
    root.write("platform/entity/1/envelope", envelope_of(31, 9));
    const platform_code_sign_info *empty = platform_get_code_sign_info(0);
    ASSERT_NE(nullptr, empty);
    // Compared directly, because envelope_in() would hide the difference between a null envelope
    // and an empty one.
    EXPECT_EQ(nullptr, empty->envelope);
    EXPECT_EQ(0u, empty->envelope_len);
    EXPECT_EQ(0xFFFF, empty->verifier_entity);
    EXPECT_EQ(nullptr, empty->verifier_version);
    const platform_code_sign_info *short_one = platform_get_code_sign_info(1);
    ASSERT_NE(nullptr, short_one);
    EXPECT_EQ(envelope_of(31, 9), envelope_in(short_one));
    EXPECT_EQ(nullptr, short_one->verifier_version);
}

TEST(CodeSignInfo, VerifierVersionLosesOneTrailingNewline) {
    cstest::DeviceRoot root;
    struct Case {
        std::string file;
        std::string version;
    };
    // Only one "\n" goes: "1.0\n\n" keeps its first and "a b\r\n" keeps the "\r". An empty file
    // gives an empty text, whereas a missing file gives null.
    const Case cases[] = {
        {"1.0\n", "1.0"}, {"1.0", "1.0"}, {"1.0\n\n", "1.0\n"}, {"\n", ""}, {"", ""}, {"a b\r\n", "a b\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        root.write("platform/entity/2/verifier-version", c.file);
        const platform_code_sign_info *info = platform_get_code_sign_info(2);
        ASSERT_NE(nullptr, info);
        // Must stop the test here, since comparing a std::string with a null char pointer is
        // undefined.
        ASSERT_NE(nullptr, info->verifier_version);
        EXPECT_EQ(c.version, info->verifier_version);
    }
}

TEST(CodeSignInfo, VerifierEntityIsADecimalNumberElseUnknown) {
    cstest::DeviceRoot root;
    struct Case {
        std::string file;
        uint16_t entity;
    };
    // Blanks around the number are accepted, other trailing text such as "3x" is not. 65536 is one
    // more than 16 bits hold and would become 0 if it were merely cut down, so it has to come out
    // as unknown.
    const Case cases[] = {
        {"0", 0}, {"7\n", 7}, {"  2 \n", 2}, {"65534", 65534}, {"65536", 0xFFFF},
        {"-1", 0xFFFF}, {"x", 0xFFFF}, {"3x", 0xFFFF}, {"", 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // The same file is rewritten for every case, so the test also relies on each call reading
        // it anew.
        root.write("platform/entity/6/verifier-entity", c.file);
        const platform_code_sign_info *info = platform_get_code_sign_info(6);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.entity, info->verifier_entity);
    }
}

// Entity 1 exists in three places with seeds 1, 2 and 3. Folder names are the module, a dash and
// the submodule, so "2--1" is module 2, submodule -1.
TEST(CodeSignInfo, ModuleEntitiesComeFromTheirModuleFolder) {
    cstest::DeviceRoot root;
    root.write("platform/entity/1/envelope", envelope_of(64, 1));
    root.write("platform/module/2-0/entity/1/envelope", envelope_of(64, 2));
    root.write("platform/module/2-0/entity/1/verifier-version", "module version\n");
    root.write("platform/module/2--1/entity/1/envelope", envelope_of(64, 3));
    struct Case {
        int module, submodule;
        bool present;
        uint8_t seed;
    };
    // {0, 2} would be found if the two numbers were swapped, and {20, 0} if only the start of the
    // folder name were compared.
    const Case cases[] = {
        {2, 0, true, 2}, {2, -1, true, 3}, {2, 1, false, 0}, {0, 2, false, 0}, {20, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.module) + "/" + std::to_string(c.submodule));
        const platform_code_sign_info *info = platform_get_code_sign_info_from_module(1, c.module, c.submodule);
        if (!c.present) {
            EXPECT_EQ(nullptr, info);
            continue;
        }
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(envelope_of(64, c.seed), envelope_in(info));
    }
    EXPECT_STREQ("module version", platform_get_code_sign_info_from_module(1, 2, 0)->verifier_version);
    // The module lookups must not have leaked into the local entity, which keeps seed 1.
    EXPECT_EQ(envelope_of(64, 1), envelope_in(platform_get_code_sign_info(1)));
    // Module 2-0 exists but has no folder for entity 0.
    EXPECT_EQ(nullptr, platform_get_code_sign_info_from_module(0, 2, 0));
}

TEST(CodeSignInfo, RecordStaysValidUntilTheNextCallForItsEntity) {
    cstest::DeviceRoot root;
    for (int entity = 0; entity < 8; ++entity) {
        root.write("platform/entity/" + std::to_string(entity) + "/envelope", envelope_of(100, uint8_t(entity)));
        root.write("platform/entity/" + std::to_string(entity) + "/verifier-version", "v" + std::to_string(entity));
    }
    root.write("platform/module/1-1/entity/0/envelope", envelope_of(50, 99));
    const platform_code_sign_info *first = platform_get_code_sign_info(0);
    // Same entity number as the record above, so the two must not share storage.
    const platform_code_sign_info *module = platform_get_code_sign_info_from_module(0, 1, 1);
    for (int entity = 1; entity < 8; ++entity) {
        ASSERT_NE(nullptr, platform_get_code_sign_info(entity));
        // Failed lookups are mixed in as well, since they must leave the held records alone too.
        EXPECT_EQ(nullptr, platform_get_code_sign_info_from_module(entity, 3, 3));
    }
    // Checked only now, after the calls for all other entities, so that a shared or recycled
    // record would show up as changed content.
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(envelope_of(100, 0), envelope_in(first));
    EXPECT_STREQ("v0", first->verifier_version);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ(envelope_of(50, 99), envelope_in(module));

    // The next call for the entity reads the folder again and replaces the record.
    root.write("platform/entity/0/envelope", envelope_of(200, 5));
    // With the file gone the new record must have no version; a leftover "v0" would mean the old
    // field survived.
    std::filesystem::remove(root.path() + "/platform/entity/0/verifier-version");
    // From here on the pointer in first is no longer used, because this call may replace what it
    // points to.
    const platform_code_sign_info *again = platform_get_code_sign_info(0);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(envelope_of(200, 5), envelope_in(again));
    EXPECT_EQ(nullptr, again->verifier_version);
}

} // namespace
