// SPDX-License-Identifier: Apache-2.0
// The platform key storage getters and writer over the host platform: what reaches the caller,
// every failure's status and message, and that every opened handle is closed.
#include "keys/keystore_fixtures.hpp"
#include "common/status_codes.hpp"

#include <functional>
#include <unistd.h>

namespace {

using keytest::Buffer;
using keytest::Bytes;
using keytest::DebugClasses;
using keytest::storage_file;

// Covers the five storage calls at once, so a count of zero for this mask shows that a test never
// reached the platform storage, not even to open it.
constexpr unsigned kAllCalls =
    CS_HOST_CALL_OPEN | CS_HOST_CALL_STAT | CS_HOST_CALL_READ | CS_HOST_CALL_WRITE | CS_HOST_CALL_CLOSE;

// Adds nothing to the base fixture, whose teardown also fails a test that leaves a storage handle
// open.
class PlatformKeyStorage : public keytest::DeviceTest {};

TEST_F(PlatformKeyStorage, GettersCopyTheWholeStorageOfTheirType) {
    // Every storage gets its own length, 40 bytes for type 0 up to 44 for type 4, so a getter that
    // reads the wrong storage cannot match the expected bytes.
    for (uint32_t type = 0; type < 5; ++type) {
        root_.write(storage_file(type), keytest::filler(40 + type, static_cast<uint8_t>(type)));
    }
    using Getter = std::function<cs_status(uint8_t **, uint32_t *)>;
    // The two rollover getters take no type argument; their rows name the storage they have to
    // read, 1 and 4.
    const struct {
        const char *name;
        uint32_t type;
        Getter get;
    } cases[] = {
        {"primary", 0, [](uint8_t **b, uint32_t *s) { return code_sign_get_platform_key_record_buffer(b, s, 0); }},
        {"backup", 2, [](uint8_t **b, uint32_t *s) { return code_sign_get_platform_key_record_buffer(b, s, 2); }},
        {"image", 3, [](uint8_t **b, uint32_t *s) { return code_sign_get_platform_key_record_buffer(b, s, 3); }},
        {"rollover", 1, code_sign_get_rollover_key_record_buffer},
        {"secondary rollover", 4, code_sign_get_sec_rollover_key_record_buffer},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *raw = nullptr;
        uint32_t size = 0;
        // An assertion that ends the test here keeps the code below from using outputs that were
        // not filled in.
        ASSERT_EQ(0u, c.get(&raw, &size));
        // Takes ownership of the copy before the comparison, and releases it with std::free at the
        // end of each pass.
        const Buffer buffer(raw);
        ASSERT_NE(nullptr, raw);
        EXPECT_EQ(Bytes(raw, raw + size), keytest::filler(40 + c.type, static_cast<uint8_t>(c.type)));
    }
}

// Each failure hands out no buffer, closes what it opened and reports at its level.
TEST_F(PlatformKeyStorage, FailuresHandOutNothingAndCloseTheStorage) {
    const Bytes ten = keytest::filler(10, 9);
    // The rows build on this text in the order the getter prints it, so the expected output also
    // pins down how far the getter got before it failed.
    const std::string head = "\nGetting key record buffer for storage 0";
    const std::string no_handle = head + "\n%Error : Unable to get the handle for the key storage";
    const struct {
        const char *name;
        std::function<void(const cstest::DeviceRoot &)> setup;
        cs_status status;
        // Zero where opening gave no handle, one where a later step failed and the handle had to
        // be closed.
        unsigned closes;
        std::string output;
    } cases[] = {
        {"no storage file", [](const cstest::DeviceRoot &) {}, cs::status::kInvalidKeyStorageHandle, 0, no_handle},
        {"open fails",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             cs_host_fail_storage(0, CS_HOST_CALL_OPEN);
         },
         cs::status::kInvalidKeyStorageHandle, 0, no_handle},
        {"stat fails",
         [&](const cstest::DeviceRoot &r) {
             // The open succeeds here, so one close is expected, but no size line is printed
             // because the size never became known.
             r.write(storage_file(0), ten);
             cs_host_fail_storage(0, CS_HOST_CALL_STAT);
         },
         cs::status::kKeyStorageSizeUnavailable, 1, head},
        {"empty storage", [](const cstest::DeviceRoot &r) { r.write(storage_file(0), Bytes{}); }, cs::status::kInvalidKeyStorageSize, 1,
         head + "\n%Size of the platform key storage (0)"},
        {"size 2^31",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             // The file keeps its ten bytes; only the reported size changes. The message prints it
             // as a signed number, so 0x80000000 appears as -2147483648 and 0xFFFFFFFF as -1, and
             // both are refused before anything is allocated.
             cs_host_set_storage_size(0, 0x80000000u);
         },
         cs::status::kInvalidKeyStorageSize, 1, head + "\n%Size of the platform key storage (-2147483648)"},
        {"size 2^32 - 1",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             cs_host_set_storage_size(0, 0xFFFFFFFFu);
         },
         cs::status::kInvalidKeyStorageSize, 1, head + "\n%Size of the platform key storage (-1)"},
        {"no memory",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             // The size line is already out when the allocation fails, which is why this row still
             // expects the 10.
             cs::test::fail_allocation(1);
         },
         cs::status::kNoMemory, 1, head + "\n%Size of the platform key storage (10)"},
        {"short read",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             cs_host_set_storage_count(0, CS_HOST_CALL_READ, 9);
         },
         cs::status::kKeyStorageReadFailure, 1,
         head + "\n%Size of the platform key storage (10)\n%Error :  Bytes read (9), asked to read (10)"},
        {"stat larger than the file",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             // No read count is forced here: the file has ten bytes, eleven are asked for, and the
             // shortfall alone causes the read failure.
             cs_host_set_storage_size(0, 11);
         },
         cs::status::kKeyStorageReadFailure, 1,
         head + "\n%Size of the platform key storage (11)\n%Error :  Bytes read (10), asked to read (11)"},
        {"read fails",
         [&](const cstest::DeviceRoot &r) {
             r.write(storage_file(0), ten);
             cs_host_fail_storage(0, CS_HOST_CALL_READ);
         },
         cs::status::kKeyStorageReadFailure, 1,
         head + "\n%Size of the platform key storage (10)\n%Error :  Bytes read (-1), asked to read (10)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a root of its own, so a storage file written by one row is not there for
        // the next.
        cstest::DeviceRoot root;
        // Has to run before the row's setup, which arms the failure that the row is about.
        cs_host_reset_controls();
        c.setup(root);
        // Both message classes are needed, because the rows expect the progress lines as well as
        // the error lines.
        const DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
        uint8_t sentinel = 0;
        // Starting from a non-null pointer makes the null check below prove that the getter itself
        // clears the output on failure.
        uint8_t *buffer = &sentinel;
        uint32_t size = 1234;
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, code_sign_get_platform_key_record_buffer(&buffer, &size, 0));
        EXPECT_EQ(c.output, out.take());
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(0, cs_host_open_storage_handles());
        EXPECT_EQ(c.closes, cs_host_storage_calls(CS_HOST_CALL_CLOSE));
        // Turns the allocation failure off before the next pass allocates; resetting the host
        // controls is a separate step, as in the fixture.
        cs::test::fail_allocation(0);
    }
}

// The getter rejects only a short read. A reported 20 for 10 asked passes, and the size handed out
// stays the 10 from the stat call, whereas the writer below demands an exact count.
TEST_F(PlatformKeyStorage, AReadThatReportsMoreThanAskedIsAccepted) {
    root_.write(storage_file(0), keytest::filler(10, 1));
    cs_host_set_storage_count(0, CS_HOST_CALL_READ, 20);
    uint8_t *raw = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(cs::status::kOk, code_sign_get_platform_key_record_buffer(&raw, &size, 0));
    const Buffer buffer(raw);
    EXPECT_EQ(keytest::filler(10, 1), Bytes(raw, raw + size));
}

TEST_F(PlatformKeyStorage, SorrelSourceHandsOutItsBuffersWithoutThePlatformStorage) {
    const Bytes whitelist = keytest::v2_record().build();
    const Bytes rootkey = keytest::v2_record({.key_type = 3}).build();
    root_.write("platform/sorrel/whitelist", whitelist);
    root_.write("platform/sorrel/rootkey", rootkey);
    // The platform storages are filled too, so a fallback to them would show up as 16 unexpected
    // bytes.
    for (uint32_t type = 0; type < 5; ++type) {
        root_.write(storage_file(type), keytest::filler(16, 1));
    }
    // Only types 0 and 1 have a buffer in this source. The others, including 5, which has no
    // storage file at all, must succeed with a null pointer and size 0.
    const struct {
        uint32_t type;
        Bytes expected;
    } cases[] = {{0, whitelist}, {1, rootkey}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        uint8_t sentinel = 0;
        uint8_t *raw = &sentinel;
        // The non-zero start shows that an empty success writes the size as well as the pointer.
        uint32_t size = 99;
        EXPECT_EQ(cs::status::kOk, code_sign_get_platform_key_record_buffer(&raw, &size, c.type));
        const Buffer buffer(raw);
        if (c.expected.empty()) {
            EXPECT_EQ(nullptr, raw);
            EXPECT_EQ(0u, size);
        } else {
            ASSERT_NE(nullptr, raw);
            EXPECT_EQ(c.expected, Bytes(raw, raw + size));
        }
    }
    // The secondary rollover getter has its own entry point, so it is checked separately for the
    // same empty answer.
    uint8_t *raw = nullptr;
    uint32_t size = 99;
    EXPECT_EQ(cs::status::kOk, code_sign_get_sec_rollover_key_record_buffer(&raw, &size));
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(0u, size);
    // Checked last, so it spans every getter call made above.
    EXPECT_EQ(0u, cs_host_storage_calls(kAllCalls));
}

TEST_F(PlatformKeyStorage, SorrelSourceWithoutItsFilesIsAnEmptySuccess) {
    // The directory alone selects this source. With its files missing, the getter reports an empty
    // success and does not turn to storage 0, although that holds data.
    cstest::make_dirs(root_.path() + "/platform/sorrel");
    root_.write(storage_file(0), keytest::filler(16, 1));
    uint8_t sentinel = 0;
    uint8_t *raw = &sentinel;
    uint32_t size = 99;
    EXPECT_EQ(cs::status::kOk, code_sign_get_platform_key_record_buffer(&raw, &size, 0));
    EXPECT_EQ(nullptr, raw);
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, cs_host_storage_calls(kAllCalls));
}

TEST_F(PlatformKeyStorage, NullOutputsAreAGeneralFailure) {
    // Storage 0 is readable, so the null arguments are the only cause left for the failure; the
    // zero call count shows they are checked before the storage is opened.
    root_.write(storage_file(0), keytest::filler(16, 1));
    uint8_t *raw = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_get_platform_key_record_buffer(nullptr, &size, 0));
    EXPECT_EQ(cs::status::kGeneralFailure, code_sign_get_platform_key_record_buffer(&raw, nullptr, 0));
    EXPECT_EQ(0u, cs_host_storage_calls(kAllCalls));
}

// The writer's messages reach standard output before the platform write runs.
TEST_F(PlatformKeyStorage, WriterPutsTheBytesAtTheirOffsetAndFlushesItsMessages) {
    root_.write(storage_file(2), std::string("abcdefgh"));
    const Bytes xy{'X', 'Y'};
    const DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
    const std::string expected = "\nOpen storage type: 2\nWriting 2 bytes at offset 3";
    cstest::StdoutCapture out;
    // Two bytes at offset 3 replace "de" in "abcdefgh", giving "abcXYfgh"; the bytes on either
    // side must survive.
    EXPECT_EQ(cs::status::kOk, code_sign_write_platform_key_record_buffer(2, 3, xy.data(), 2));
    // The descriptor's offset counts only bytes that have left the stdio buffer. It is read before
    // take(), so the capture cannot be what pushed the messages out.
    const off_t reached = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    EXPECT_EQ(expected, out.take());
    EXPECT_EQ(static_cast<off_t>(expected.size()), reached);
    EXPECT_EQ(keytest::text("abcXYfgh"), cstest::read_file(root_.path() + "/" + storage_file(2)));
    EXPECT_EQ(1u, cs_host_storage_calls(CS_HOST_CALL_CLOSE));
}

// A write succeeds only if the reported count equals the requested one: for 2 bytes, 1 and 3 both
// fail. Once the storage is open, each failure must still close it.
TEST_F(PlatformKeyStorage, WriterFailures) {
    const std::string head = "\nOpen storage type: 4";
    const std::string writing = head + "\nWriting 2 bytes at offset 0";
    const struct {
        const char *name;
        // Zero makes no call fail; in those rows the count below decides what the write reports.
        unsigned failing;
        int32_t count;
        cs_status status;
        unsigned closes;
        std::string output;
    } cases[] = {
        {"open fails", CS_HOST_CALL_OPEN, -1, cs::status::kInvalidKeyStorageHandle, 0, head + "\n%Error : Unable to get the handle for the key storage"},
        {"write fails", CS_HOST_CALL_WRITE, -1, cs::status::kKeyStorageWriteFailure, 1, writing + "\n%Error :  Bytes written (-1), asked to write(2)"},
        {"short write", 0, 1, cs::status::kKeyStorageWriteFailure, 1, writing + "\n%Error :  Bytes written (1), asked to write(2)"},
        {"reports more than asked", 0, 3, cs::status::kKeyStorageWriteFailure, 1, writing + "\n%Error :  Bytes written (3), asked to write(2)"},
    };
    const Bytes xy{'X', 'Y'};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's failure and count before the new ones are set, and the close
        // count is expected to start again from zero.
        cs_host_reset_controls();
        cs_host_fail_storage(4, c.failing);
        cs_host_set_storage_count(4, CS_HOST_CALL_WRITE, c.count);
        const DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, code_sign_write_platform_key_record_buffer(4, 0, xy.data(), 2));
        EXPECT_EQ(c.output, out.take());
        EXPECT_EQ(0, cs_host_open_storage_handles());
        EXPECT_EQ(c.closes, cs_host_storage_calls(CS_HOST_CALL_CLOSE));
    }
}

} // namespace
