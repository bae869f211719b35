// SPDX-License-Identifier: Apache-2.0
#include <codesign/host.h>
#include <codesign/platform.h>
#include <gtest/gtest.h>

#include "support/test_support.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

std::string storage_file(uint32_t type) { return "platform/keystore/" + std::to_string(type); }

// Every test starts from a fresh root and no controls, and must leave no handle open.
class KeyStorage : public ::testing::Test {
protected:
    void SetUp() override { cs_host_reset_controls(); }
    void TearDown() override {
        // The handles are counted before the reset, so the check sees the state the test itself
        // left behind.
        EXPECT_EQ(0, cs_host_open_storage_handles());
        cs_host_reset_controls();
    }

    // open, stat, read as many bytes as stat said, close: what the key storage getter does.
    struct ReadResult {
        // The -1 defaults stand for calls that were not reached, so a failed open and a failed
        // stat both leave stat at -1.
        int stat = -1;
        uint32_t size = 0;
        int read = -1;
        Bytes bytes;
    };
    static ReadResult read_storage(uint32_t type) {
        ReadResult r;
        const int handle = platform_open_code_sign_storage(type, 0);
        if (handle < 0) return r;
        r.stat = platform_stat_code_sign_storage(handle, &r.size);
        if (r.stat == 0) {
            // The 0xEE filling shows which bytes the read left alone. If stat says 9 for a 6-byte
            // file, the last three bytes stay 0xEE.
            r.bytes.assign(r.size, 0xEE);
            r.read = platform_read_code_sign_storage(handle, r.bytes.data(), r.size);
        }
        // The close is also reached when stat or read fails; otherwise the handle check in
        // TearDown would fail for those cases.
        platform_close_code_sign_storage(handle);
        return r;
    }

    static int write_storage(uint32_t type, uint32_t offset, const Bytes &bytes) {
        const int handle = platform_open_code_sign_storage(type, 1);
        // A refused open gives -100, so it cannot be mistaken for the -1 of a failing write.
        if (handle < 0) return -100;
        const int n = platform_write_code_sign_storage(handle, offset, bytes.data(), static_cast<uint32_t>(bytes.size()));
        platform_close_code_sign_storage(handle);
        return n;
    }

    cstest::DeviceRoot root_;
};

TEST_F(KeyStorage, EachTypeReadsItsOwnFileWhole) {
    for (uint32_t type = 0; type < 5; ++type) {
        // Both length and filling depend on the type: type 3 gets 103 bytes of 0xA3. Mixing up two
        // storages therefore shows in the size as well as in the content.
        root_.write(storage_file(type), Bytes(100 + type, static_cast<uint8_t>(0xA0 + type)));
    }
    for (uint32_t type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        const ReadResult r = read_storage(type);
        EXPECT_EQ(0, r.stat);
        EXPECT_EQ(100 + type, r.size);
        EXPECT_EQ(static_cast<int>(100 + type), r.read);
        EXPECT_EQ(Bytes(100 + type, static_cast<uint8_t>(0xA0 + type)), r.bytes);
    }
}

TEST_F(KeyStorage, ReadsContinueWhereThePreviousStoppedAndEndAtTheFileEnd) {
    root_.write(storage_file(1), "abcdef");
    const int handle = platform_open_code_sign_storage(1, 0);
    ASSERT_GE(handle, 0);
    // Eight zeroed bytes leave a terminator after the six characters read, which the comparison as
    // a string needs.
    char buffer[8] = {};
    EXPECT_EQ(4, platform_read_code_sign_storage(handle, buffer, 4));
    EXPECT_EQ(2, platform_read_code_sign_storage(handle, buffer + 4, 4));
    // At the end of the file a read gives 0, not -1, and must leave the buffer alone, or the
    // comparison below would no longer see "abcdef".
    EXPECT_EQ(0, platform_read_code_sign_storage(handle, buffer, 4));
    EXPECT_EQ("abcdef", std::string(buffer));
    EXPECT_EQ(0, platform_close_code_sign_storage(handle));
}

TEST_F(KeyStorage, OpenRefusesWhatIsNotAStorage) {
    root_.write(storage_file(0), "keys");
    cstest::make_dirs(root_.file(storage_file(2)));
    struct Case {
        const char *what;
        uint32_t type;
        int mode;
    };
    // Storage 0 exists and is readable, so the two cases with a bad mode can fail only because of
    // the mode.
    const Case cases[] = {
        {"missing file, read", 1, 0},  {"folder in its place", 2, 0}, {"folder in its place, write", 2, 1},
        {"type 5", 5, 0},              {"type 5, write", 5, 1},       {"huge type", 0xFFFFFFFFu, 0},
        {"mode 2", 0, 2},              {"mode -1", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(-1, platform_open_code_sign_storage(c.type, c.mode));
    }
    // An open for writing can create a file, so the refused one for type 5 must be shown to have
    // left nothing behind.
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/platform/keystore/5"));
}

TEST_F(KeyStorage, WriteCreatesTheStorageAndItsFolders) {
    // Neither folder level exists yet, so the write below has to create platform, keystore and the
    // file itself.
    ASSERT_FALSE(std::filesystem::exists(root_.path() + "/platform"));
    EXPECT_EQ(3, write_storage(4, 0, bytes_of("abc")));
    EXPECT_EQ(bytes_of("abc"), cstest::read_file(root_.path() + "/" + storage_file(4)));
    const ReadResult r = read_storage(4);
    EXPECT_EQ(3u, r.size);
    EXPECT_EQ(bytes_of("abc"), r.bytes);
}

TEST_F(KeyStorage, WriteReplacesBytesAtItsOffsetAndKeepsTheRest) {
    struct Case {
        uint32_t offset;
        std::string data;
        Bytes expected;
    };
    // Opening for writing must not truncate, so the bytes outside the written range survive, even
    // when nothing is written. At offset 8, "XYZ" replaces two bytes and extends the file to 11.
    // Offset 12 lies past the 10 bytes, so positions 10 and 11 are filled with zeros before the Z.
    const Case cases[] = {
        {0, "XY", bytes_of("XY23456789")},
        {4, "XY", bytes_of("0123XY6789")},
        {8, "XYZ", bytes_of("01234567XYZ")},
        {12, "Z", Bytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 'Z'}},
        {3, "", bytes_of("0123456789")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        root_.write(storage_file(0), "0123456789");
        EXPECT_EQ(static_cast<int>(c.data.size()), write_storage(0, c.offset, bytes_of(c.data)));
        EXPECT_EQ(c.expected, cstest::read_file(root_.path() + "/" + storage_file(0)));
    }
}

TEST_F(KeyStorage, CallsOnBadHandlesOrTheWrongModeFail) {
    root_.write(storage_file(0), "keys");
    const int reader = platform_open_code_sign_storage(0, 0);
    // Storage 3 has no file yet; opening it for writing succeeds all the same.
    const int writer = platform_open_code_sign_storage(3, 1);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    EXPECT_NE(reader, writer);
    uint8_t buffer[4] = {};
    uint32_t size = 77;
    for (int bad : {-1, 0, 17, 1000}) {
        // Handle numbers are not fixed by this test, so a value that happens to be one of the two
        // open handles is skipped.
        if (bad == reader || bad == writer) continue;
        SCOPED_TRACE(bad);
        EXPECT_EQ(-1, platform_stat_code_sign_storage(bad, &size));
        EXPECT_EQ(-1, platform_read_code_sign_storage(bad, buffer, 4));
        EXPECT_EQ(-1, platform_write_code_sign_storage(bad, 0, buffer, 4));
        EXPECT_EQ(-1, platform_close_code_sign_storage(bad));
    }
    // The failing stat calls must not have touched the caller's size.
    EXPECT_EQ(77u, size);
    EXPECT_EQ(-1, platform_stat_code_sign_storage(reader, nullptr));
    EXPECT_EQ(-1, platform_read_code_sign_storage(reader, nullptr, 4));
    EXPECT_EQ(-1, platform_write_code_sign_storage(reader, 0, buffer, 4));
    EXPECT_EQ(-1, platform_read_code_sign_storage(writer, buffer, 4));
    EXPECT_EQ(-1, platform_write_code_sign_storage(writer, 0, nullptr, 4));
    // The write through the reading handle was refused, so the file still holds its old bytes.
    EXPECT_EQ(bytes_of("keys"), cstest::read_file(root_.path() + "/" + storage_file(0)));
    // None of the refused calls may have closed one of the two handles or opened another.
    EXPECT_EQ(2, cs_host_open_storage_handles());
    EXPECT_EQ(0, platform_close_code_sign_storage(reader));
    EXPECT_EQ(-1, platform_close_code_sign_storage(reader)) << "closed twice";
    EXPECT_EQ(0, platform_close_code_sign_storage(writer));
}

TEST_F(KeyStorage, HandlesRunOutAndComeBackWhenClosed) {
    root_.write(storage_file(0), "keys");
    std::vector<int> handles;
    for (int h = platform_open_code_sign_storage(0, 0); h >= 0; h = platform_open_code_sign_storage(0, 0)) {
        handles.push_back(h);
        // The limit stops the loop if opens never start to fail.
        ASSERT_LT(handles.size(), 1000u);
    }
    // The exact number of handles is left open; at least eight must be available at once.
    EXPECT_GE(handles.size(), 8u);
    EXPECT_EQ(static_cast<int>(handles.size()), cs_host_open_storage_handles());
    platform_close_code_sign_storage(handles.back());
    // The new handle takes the place of the closed one in the list, so the loop at the end closes
    // each open handle once.
    handles.back() = platform_open_code_sign_storage(0, 0);
    EXPECT_GE(handles.back(), 0);
    for (int h : handles) platform_close_code_sign_storage(h);
}

// What the controls of one storage type do to the calls of a read or a write.
TEST_F(KeyStorage, ControlsForceTheAnswersOfTheirStorageType) {
    struct Case {
        const char *what;
        std::function<void()> control;
        int stat;
        // The size control changes what stat says and thereby how much read_storage asks for: a
        // size of 2 makes it read just "ab", and the file itself stays as it is.
        uint32_t size;
        // This is the count the call returns, which can differ from the bytes moved. A forced
        // count of 3 moves three bytes and returns 3; a forced count of 8 moves the six bytes
        // there are and still returns 8. Writes follow the same rule: a count of 5 for four bytes
        // writes four and returns 5.
        int read;
        Bytes read_bytes;  // what the read left in its buffer (0xEE: untouched)
        int write;         // writing "WXYZ" at offset 1
        Bytes file_after;  // the storage file after that write
    };
    const Bytes file = bytes_of("abcdef");
    const Bytes written = bytes_of("aWXYZf");
    const Case cases[] = {
        {"no control", [] {}, 0, 6, 6, file, 4, written},
        {"stat fails", [] { cs_host_fail_storage(0, CS_HOST_CALL_STAT); }, -1, 0, -1, {}, 4, written},
        {"read fails",
         [] { cs_host_fail_storage(0, CS_HOST_CALL_READ); }, 0, 6, -1, Bytes(6, 0xEE), 4, written},
        {"write fails", [] { cs_host_fail_storage(0, CS_HOST_CALL_WRITE); }, 0, 6, 6, file, -1, file},
        {"read and write fail", [] { cs_host_fail_storage(0, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE); }, 0, 6,
         -1, Bytes(6, 0xEE), -1, file},
        {"stat reports more than the file holds", [] { cs_host_set_storage_size(0, 9); }, 0, 9, 6,
         bytes_of("abcdef\xEE\xEE\xEE"), 4, written},
        {"stat reports less", [] { cs_host_set_storage_size(0, 2); }, 0, 2, 2, bytes_of("ab"), 4, written},
        {"stat reports zero", [] { cs_host_set_storage_size(0, 0); }, 0, 0, 0, {}, 4, written},
        {"short read", [] { cs_host_set_storage_count(0, CS_HOST_CALL_READ, 3); }, 0, 6, 3,
         bytes_of("abc\xEE\xEE\xEE"), 4, written},
        {"read reports more than it moved", [] { cs_host_set_storage_count(0, CS_HOST_CALL_READ, 8); }, 0, 6, 8,
         file, 4, written},
        {"short write", [] { cs_host_set_storage_count(0, CS_HOST_CALL_WRITE, 2); }, 0, 6, 6, file, 2,
         bytes_of("aWXdef")},
        {"write of nothing", [] { cs_host_set_storage_count(0, CS_HOST_CALL_WRITE, 0); }, 0, 6, 6, file, 0, file},
        {"write reports more than asked", [] { cs_host_set_storage_count(0, CS_HOST_CALL_WRITE, 5); }, 0, 6, 6,
         file, 5, written},
        {"count for both", [] { cs_host_set_storage_count(0, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE, 1); }, 0, 6,
         1, bytes_of("a\xEE\xEE\xEE\xEE\xEE"), 1, bytes_of("aWcdef")},
        {"negative count clears",
         [] {
             cs_host_set_storage_count(0, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE, 1);
             // A count has to be in force first, or this case would pass even if a negative count
             // did nothing.
             cs_host_set_storage_count(0, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE, -1);
         },
         0, 6, 6, file, 4, written},
        {"failing nothing clears",
         [] {
             cs_host_fail_storage(0, CS_HOST_CALL_STAT | CS_HOST_CALL_READ | CS_HOST_CALL_WRITE);
             // The new mask replaces the old one and is not added to it, so an empty mask lifts
             // the three failures set just before.
             cs_host_fail_storage(0, 0);
         },
         0, 6, 6, file, 4, written},
        {"reset clears everything",
         [] {
             // Failures, size and count are all set, so a reset that misses one kind changes the
             // result below.
             cs_host_fail_storage(0, CS_HOST_CALL_STAT | CS_HOST_CALL_READ | CS_HOST_CALL_WRITE);
             cs_host_set_storage_size(0, 1);
             cs_host_set_storage_count(0, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE, 1);
             cs_host_reset_controls();
         },
         0, 6, 6, file, 4, written},
        {"controls of another type",
         [] {
             // The calls under test run on type 0, so controls on types 1, 2 and 4 must have no
             // effect on them.
             cs_host_fail_storage(1, CS_HOST_CALL_OPEN | CS_HOST_CALL_STAT | CS_HOST_CALL_READ | CS_HOST_CALL_WRITE);
             cs_host_set_storage_size(2, 1);
             cs_host_set_storage_count(4, CS_HOST_CALL_READ | CS_HOST_CALL_WRITE, 1);
         },
         0, 6, 6, file, 4, written},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Controls stay in force until they are changed, and the previous case has written to the
        // file, so both are restored before the next control is applied.
        cs_host_reset_controls();
        root_.write(storage_file(0), file);
        c.control();
        const ReadResult r = read_storage(0);
        EXPECT_EQ(c.stat, r.stat);
        // When stat fails, the helper does not read, so size, count and bytes only hold their
        // defaults.
        if (c.stat == 0) {
            EXPECT_EQ(c.size, r.size);
            EXPECT_EQ(c.read, r.read);
            EXPECT_EQ(c.read_bytes, r.bytes);
        }
        // The write runs under the same control as the read before it. With a write count of 2 at
        // offset 1, "abcdef" becomes "aWXdef".
        EXPECT_EQ(c.write, write_storage(0, 1, bytes_of("WXYZ")));
        EXPECT_EQ(c.file_after, cstest::read_file(root_.path() + "/" + storage_file(0)));
    }
}

TEST_F(KeyStorage, FailedOpenAppliesToItsTypeInBothModes) {
    root_.write(storage_file(0), "keys");
    root_.write(storage_file(3), "keys");
    ASSERT_EQ(0, cs_host_fail_storage(0, CS_HOST_CALL_OPEN));
    EXPECT_EQ(-1, platform_open_code_sign_storage(0, 0));
    EXPECT_EQ(-1, platform_open_code_sign_storage(0, 1));
    // Type 3 still opens, so the failure is bound to its type; the handle is closed for the check
    // in TearDown.
    const int other = platform_open_code_sign_storage(3, 0);
    EXPECT_GE(other, 0);
    platform_close_code_sign_storage(other);
}

TEST_F(KeyStorage, SettersRefuseTypesOutsideTheStorages) {
    // 5 is the first number past the last storage, and 0xFFFFFFFF would turn into -1 if it were
    // treated as signed.
    for (uint32_t type : {5u, 6u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(-1, cs_host_fail_storage(type, CS_HOST_CALL_OPEN));
        EXPECT_EQ(-1, cs_host_set_storage_size(type, 1));
        EXPECT_EQ(-1, cs_host_set_storage_count(type, CS_HOST_CALL_READ, 1));
    }
    for (uint32_t type = 0; type < 5; ++type) {
        // An empty mask and a negative count set no control, so this shows that the valid types
        // are accepted without changing how they behave.
        EXPECT_EQ(0, cs_host_fail_storage(type, 0));
        EXPECT_EQ(0, cs_host_set_storage_count(type, CS_HOST_CALL_READ, -1));
    }
}

TEST_F(KeyStorage, CallsAreCountedWhateverTheirOutcomeUntilReset) {
    root_.write(storage_file(0), "keys");
    read_storage(0);          // open, stat, read, close
    read_storage(1);          // open fails
    write_storage(2, 0, {1}); // open, write, close
    uint32_t size = 0;
    // A stat on a bad handle fails but is still counted, which makes two stats together with the
    // one in read_storage(0).
    platform_stat_code_sign_storage(-1, &size);
    EXPECT_EQ(3u, cs_host_storage_calls(CS_HOST_CALL_OPEN));
    EXPECT_EQ(2u, cs_host_storage_calls(CS_HOST_CALL_STAT));
    EXPECT_EQ(1u, cs_host_storage_calls(CS_HOST_CALL_READ));
    EXPECT_EQ(1u, cs_host_storage_calls(CS_HOST_CALL_WRITE));
    EXPECT_EQ(2u, cs_host_storage_calls(CS_HOST_CALL_CLOSE));
    // The argument is a mask, and the counts of the selected calls are added up: 3 + 2 + 1 + 1 + 2
    // = 9. An empty mask selects nothing and gives 0.
    EXPECT_EQ(9u, cs_host_storage_calls(0x1Fu));
    EXPECT_EQ(0u, cs_host_storage_calls(0));
    // The reset clears the counters along with the controls, so a test that counts the calls of a
    // single case resets first.
    cs_host_reset_controls();
    EXPECT_EQ(0u, cs_host_storage_calls(0x1Fu));
}

} // namespace
