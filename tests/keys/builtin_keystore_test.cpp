// SPDX-License-Identifier: Apache-2.0
// The key storage images built into the library, the in-library storage calls over them and the
// software getter.
#include "keys/keystore_fixtures.hpp"
#include "common/status_codes.hpp"

#include <array>
#include <numeric>

namespace {

using keytest::Buffer;
using keytest::Bytes;
using keytest::DebugClasses;

// Types 0, 1 and 2 open as handles 10, 11 and 12; a type outside that range yields -1, shown with
// the neighbours 3 and 4 and the largest 32-bit value.
TEST(InLibraryStorage, HandlesAndSizes) {
    const struct {
        uint32_t type;
        int handle;
        uint32_t size;
    } cases[] = {{0, 10, CS_PRIMARY_SIZE}, {1, 11, CS_REVOCATION_SIZE}, {2, 12, CS_BACKUP_SIZE},
                 {3, -1, 0},           {4, -1, 0},                      {0xFFFFFFFFu, -1, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // The mode has no influence on the handle: 0, 1 and 7 must give the same result for a
        // type, including the rejected ones.
        for (int mode : {0, 1, 7}) {
            EXPECT_EQ(c.handle, cs_open_code_sign_storage(c.type, mode));
        }
        // A rejected type has no handle to stat or close, so its row ends here.
        if (c.handle < 0) continue;
        // 0xDEAD matches no size in the table, so a stat that returned 0 without writing the size
        // would be noticed.
        uint32_t size = 0xDEAD;
        EXPECT_EQ(0, cs_stat_code_sign_storage(c.handle, &size));
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(0, cs_close_code_sign_storage(c.handle));
    }
    // 9 and 13 sit directly outside the valid range 10 to 12, and -1 is what a failed open hands
    // back.
    for (int handle : {-1, 0, 9, 13, 1000}) {
        SCOPED_TRACE(handle);
        uint32_t size = 0xDEAD;
        EXPECT_EQ(-1, cs_stat_code_sign_storage(handle, &size));
        // A failed stat leaves the caller's variable as it was, so callers must look at the return
        // value before using the size.
        EXPECT_EQ(0xDEADu, size);
    }
    // Handle 10 is valid, so the -1 here comes from the null size pointer alone.
    EXPECT_EQ(-1, cs_stat_code_sign_storage(10, nullptr));
}

// Reads copy from the image's start and never past its end; the bytes after what a read
// reports stay untouched.
TEST(InLibraryStorage, ReadsStopAtTheImageEnd) {
    // The result is the smaller of the requested length and the image size: 400 bytes asked of the
    // revocation image give 300. For a handle outside 10 to 12 the call returns the requested
    // length but writes nothing, which is why those rows carry no image.
    const struct {
        const char *name;
        int handle;
        uint32_t length;
        int result;
        const uint8_t *image;
    } cases[] = {
        {"primary, part", 10, 100, 100, cs_primary},
        {"primary, whole", 10, CS_PRIMARY_SIZE, CS_PRIMARY_SIZE, cs_primary},
        {"primary, more than the image", 10, CS_PRIMARY_SIZE + 64, CS_PRIMARY_SIZE, cs_primary},
        {"revocation, more than the image", 11, 400, CS_REVOCATION_SIZE, cs_revocation},
        {"backup", 12, 16, 0, cs_backup},
        {"not a handle", 9, 16, 16, nullptr},
        {"not a handle either", 13, 2000, 2000, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 16 extra bytes catch a write past the requested length. For the 400-byte revocation
        // read the buffer has 416 bytes: 300 copied, and 116 that must still be 0x5A.
        Bytes buffer(c.length + 16, 0x5A);
        EXPECT_EQ(c.result, cs_read_code_sign_storage(c.handle, buffer.data(), c.length));
        // The result counts copied bytes only where the row names an image; for the other handles
        // nothing was copied, whatever the call returned.
        const size_t copied = c.image != nullptr ? static_cast<size_t>(c.result) : 0;
        if (copied != 0) {
            EXPECT_EQ(Bytes(c.image, c.image + copied), Bytes(buffer.begin(), buffer.begin() + copied));
        }
        EXPECT_EQ(Bytes(buffer.size() - copied, 0x5A), Bytes(buffer.begin() + copied, buffer.end()));
    }
    // A null destination is answered with 0 even though the handle is valid and the length is not
    // zero.
    EXPECT_EQ(0, cs_read_code_sign_storage(10, nullptr, 16));
}

// RevocationImageHoldsNoRecord depends on this content: its walk runs through the whole image
// without meeting a record.
TEST(BuiltinImages, RevocationImageIsAllZero) {
    EXPECT_TRUE(std::all_of(cs_revocation, cs_revocation + CS_REVOCATION_SIZE, [](uint8_t b) { return b == 0; }));
}

class SoftKeyStorage : public keytest::DeviceTest {};

TEST_F(SoftKeyStorage, GetterResultsPerStorage) {
    const std::string head = "\nGetting software key record buffer for storage ";
    // Types 2 and 3 fail at different steps: storage 2 opens but reports size 0, while storage 3
    // gives no handle at all. The output column spells out 1736 and 300, so a change of image size
    // must be made there as well as in the constants.
    const struct {
        uint32_t type;
        cs_status status;
        const uint8_t *image;
        uint32_t size;
        std::string output;
    } cases[] = {
        {0, cs::status::kOk, cs_primary, CS_PRIMARY_SIZE, head + "0\n%Size of the platform key storage (1736)"},
        {1, cs::status::kOk, cs_revocation, CS_REVOCATION_SIZE, head + "1\n%Size of the platform key storage (300)"},
        {2, cs::status::kInvalidKeyStorageSize, nullptr, 0, head + "2\n%Size of the platform key storage (0)"},
        {3, cs::status::kInvalidKeyStorageHandle, nullptr, 0, head + "3\n%Error : Unable to get the handle for the key storage"},
        {4, cs::status::kInvalidKeyStorageHandle, nullptr, 0, head + "4\n%Error : Unable to get the handle for the key storage"},
    };
    // The platform's storages exist too: the software getter must not read them, nor the Sorrel source.
    for (uint32_t type = 0; type < 5; ++type) {
        root_.write(keytest::storage_file(type), keytest::filler(8, 1));
    }
    cstest::make_dirs(root_.path() + "/platform/sorrel");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        const DebugClasses flags(CS_DEBUG_ERRORS | CS_DEBUG_VERBOSE);
        // raw starts non-null so that the null check after a failure proves the getter cleared the
        // pointer itself.
        uint8_t sentinel = 0;
        uint8_t *raw = &sentinel;
        uint32_t size = 0;
        cstest::StdoutCapture out;
        EXPECT_EQ(c.status, code_sign_get_soft_key_record_buffer(&raw, &size, c.type));
        // The text is compared whole, so it depends on exactly which debug classes are switched on
        // above.
        EXPECT_EQ(c.output, out.take());
        // Ownership is taken only on success; after a failure raw might still point at the stack
        // sentinel, which must not be freed.
        const Buffer buffer(c.status == cs::status::kOk ? raw : nullptr);
        if (c.status != cs::status::kOk) {
            EXPECT_EQ(nullptr, raw);
            continue;
        }
        ASSERT_EQ(c.size, size);
        // The caller gets its own copy: same bytes as the image, different address.
        EXPECT_NE(c.image, raw);
        EXPECT_EQ(Bytes(c.image, c.image + c.size), Bytes(raw, raw + size));
    }
    // The count covers the five cases together; one open of a platform storage in any of them
    // would show here.
    EXPECT_EQ(0u, cs_host_storage_calls(CS_HOST_CALL_OPEN));
}

TEST_F(SoftKeyStorage, RevocationImageHoldsNoRecord) {
    uint8_t *raw = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(cs::status::kOk, code_sign_get_soft_key_record_buffer(&raw, &size, CS_KEY_STORAGE_REVOCATION));
    const Buffer buffer(raw);
    keytest::Walk walk(raw, size);
    code_sign_key_record rec{};
    EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v1(rec));
    // The search used up the full 300 bytes before reporting that there is no record.
    EXPECT_EQ(300u, walk.list_offset);
    code_sign_cleanup_key_record(&rec);
}

TEST_F(SoftKeyStorage, AllocationFailureIsStatus2) {
    // Makes the first allocation fail, which in this getter is the buffer for the image copy.
    cs::test::fail_allocation(1);
    uint8_t sentinel = 0;
    uint8_t *raw = &sentinel;
    uint32_t size = 0;
    EXPECT_EQ(cs::status::kNoMemory, code_sign_get_soft_key_record_buffer(&raw, &size, CS_KEY_STORAGE_PRIMARY));
    EXPECT_EQ(nullptr, raw);
}

// The development image: three signed version-1 records of the development keys, each of which
// passes the key checks with the development rollover key in the platform's revocation storage.
TEST_F(SoftKeyStorage, PrimaryImageHoldsTheThreeDevelopmentKeysSignedByTheRolloverKey) {
    // The records come from the built-in image, but the key that verifies them is fetched from the
    // platform's storage, so it has to be in place before the loop.
    root_.write(keytest::storage_file(CS_KEY_STORAGE_REVOCATION), keytest::dev_rollover_record());
    uint8_t *raw = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(cs::status::kOk, code_sign_get_soft_key_record_buffer(&raw, &size, CS_KEY_STORAGE_PRIMARY));
    const Buffer buffer(raw);
    ASSERT_EQ(CS_PRIMARY_SIZE, size);

    // The end offsets are cumulative: records of 584, 584 and 568 bytes finish at 584, 1168 and
    // 1736, the last being the image size. The rows must stay in image order.
    const struct {
        const char *key;
        uint8_t type;
        uint32_t end;
    } expected[] = {{"dev-production-1", 1, 584}, {"dev-special", 2, 1168}, {"dev-production-2", 1, 1736}};
    // One walk serves the whole loop, so the cursor and offset left by one record are where the
    // next one starts.
    keytest::Walk walk(raw, size);
    for (const auto &e : expected) {
        SCOPED_TRACE(e.key);
        code_sign_key_record rec{};
        EXPECT_EQ(cs::status::kOk, code_sign_parse_and_verify_key_record(&walk.cursor, &rec, e.type, &walk.list_offset, size));
        EXPECT_EQ(e.end, walk.list_offset);
        EXPECT_EQ(1u, rec.sig_algo);
        EXPECT_EQ('A', rec.key_version);
        EXPECT_EQ(266u, rec.key_info_len);
        EXPECT_EQ(256u, rec.key_signature_size);
        // The expected modulus and exponent come from the key file rather than the image, which
        // ties each record to its named key.
        const keytest::PublicKey pem = keytest::pem_public_key(keytest::dev_key(e.key));
        ASSERT_EQ(pem.modulus.size(), rec.modulus_size);
        EXPECT_EQ(pem.modulus, Bytes(rec.modulus, rec.modulus + rec.modulus_size));
        EXPECT_EQ(pem.exponent, rec.pub_exp);
        // Records end on 8-byte boundaries: 584, 1168 and 1736 are 73, 146 and 217 times 8.
        EXPECT_EQ(0u, e.end % 8);
        code_sign_cleanup_key_record(&rec);
    }
    code_sign_key_record rec{};
    // With the offset at the image size a further parse finds nothing, so there is no fourth
    // record.
    EXPECT_EQ(cs::status::kKeyRecordNotFound, walk.v1(rec));
    code_sign_cleanup_key_record(&rec);
}

} // namespace
