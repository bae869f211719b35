// SPDX-License-Identifier: Apache-2.0
// Walks over whole key storages: the calling order every walker uses, storages of the other
// version, and storages cut short at every length.
#include <codesign/codesign.h>
#include <gtest/gtest.h>

#include "support/guarded_bytes.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keys/key_record_builder.hpp"
#include "common/status_codes.hpp"

namespace {

using keytest::Bytes;
using keytest::concat;
using keytest::v1_record;
using keytest::V1Fields;
using keytest::v2_record;
using keytest::V2Fields;
using keytest::Walk;

struct WalkResult {
    std::vector<std::string> names; // product names of the records that parsed (status 0 or 32)
    bool consistent = true;         // cursor and list_offset agreed and stayed in the buffer
    bool borrowed_in_buffer = true; // ptr1 .. ptr2 + size2 lay in the buffer
    cs_status last = 0;
};

// The two versions' parse and release calls, so that one walk serves both.
cs_status parse(Walk &walk, code_sign_key_record &rec) { return walk.v1(rec); }
cs_status parse(Walk &walk, code_sign_key_record_v2 &rec) { return walk.v2(rec); }
void release(code_sign_key_record &rec) { code_sign_cleanup_key_record(&rec); }
void release(code_sign_key_record_v2 &rec) { code_sign_cleanup_key_record_v2(&rec); }
// A version-1 record owns its name and may have none; a version-2 record holds it inline.
const char *name_of(const code_sign_key_record &rec) { return rec.product_name != nullptr ? rec.product_name : ""; }
const char *name_of(const code_sign_key_record_v2 &rec) { return rec.product_name; }

// The walk of every caller: from the start while list_offset < size, releasing each record.
template <class Record> WalkResult walk_all(uint8_t *data, uint32_t size) {
    WalkResult result;
    Walk walk(data, size);
    for (int guard = 0; walk.list_offset < walk.size && guard < 100000; ++guard) {
        Record rec{};
        result.last = parse(walk, rec);
        result.consistent = result.consistent && walk.consistent();
        if (result.last == cs::status::kOk || result.last == cs::status::kKeyMissingTags) {
            result.names.emplace_back(name_of(rec));
            const uint8_t *end = rec.ptr2 != nullptr ? rec.ptr2 + rec.size2 : rec.ptr1;
            result.borrowed_in_buffer = result.borrowed_in_buffer && rec.ptr1 >= data && end <= data + size;
        }
        release(rec);
        if (result.last == cs::status::kKeyRecordNotFound || result.last == cs::status::kGeneralFailure)
            break;
    }
    return result;
}

constexpr auto walk_v1 = walk_all<code_sign_key_record>;
constexpr auto walk_v2 = walk_all<code_sign_key_record_v2>;

struct Storage {
    Bytes bytes;
    std::vector<size_t> record_ends; // offset just past each record
    std::vector<std::string> names;

    // Appends bytes; a named piece is a record the walk should find.
    void add(const Bytes &b, const std::string &name) {
        bytes = concat({bytes, b});
        if (!name.empty()) {
            record_ends.push_back(bytes.size());
            names.push_back(name);
        }
    }
};

Storage v1_storage() {
    Storage s;
    s.add(v1_record({.product_name = "production"}).pad_to_8().build(), "production");
    s.add({0x00, 0x00, 0x00}, "");
    s.add(v1_record({.key_type = 2, .modulus = keytest::filler(64, 9), .product_name = "special"}).pad_to_8().build(),
          "special");
    s.add(v1_record({.key_type = 3, .product_name = "rollover", .signature = std::nullopt}).build(), "rollover");
    s.add(Bytes(5, 0x00), "");
    return s;
}

Storage v2_storage() {
    Storage s;
    s.add(v2_record({.product_name = "signed"}).pad_to_8().build(), "signed");
    s.add({0x00, 0x00}, "");
    s.add(v2_record({.record_tag = KEY_RECORD_V2_TAG,
                     .key_id = 0xAE00AE00AB1234CDull,
                     .key_algo = 3,
                     .public_key = keytest::filler(56, 5),
                     .exponent = {},
                     .product_name = "ldwm",
                     .signature = std::nullopt})
              .build(),
          "ldwm");
    s.add(v2_record({.key_type = 3, .product_name = "root"}).build(), "root");
    s.add(Bytes(3, 0x00), "");
    return s;
}

TEST(KeyStorageWalk, FindsEveryRecordOfItsOwnVersion) {
    Storage v1 = v1_storage();
    WalkResult r1 = walk_v1(v1.bytes.data(), static_cast<uint32_t>(v1.bytes.size()));
    EXPECT_EQ(v1.names, r1.names);
    EXPECT_EQ(cs::status::kKeyRecordNotFound, r1.last);
    EXPECT_TRUE(r1.consistent);

    Storage v2 = v2_storage();
    WalkResult r2 = walk_v2(v2.bytes.data(), static_cast<uint32_t>(v2.bytes.size()));
    EXPECT_EQ(v2.names, r2.names);
    EXPECT_EQ(cs::status::kKeyRecordNotFound, r2.last);
    EXPECT_TRUE(r2.consistent);
}

TEST(KeyStorageWalk, StorageOfTheOtherVersionYieldsNoRecord) {
    Storage v1 = v1_storage();
    WalkResult as_v2 = walk_v2(v1.bytes.data(), static_cast<uint32_t>(v1.bytes.size()));
    EXPECT_TRUE(as_v2.names.empty());
    EXPECT_TRUE(as_v2.consistent);

    // The first stop is the 0xBE that begins the first record's end magic.
    Walk walk(v1.bytes);
    code_sign_key_record_v2 rec{};
    EXPECT_EQ(cs::status::kKeyBadMagic, walk.v2(rec));
    EXPECT_EQ(v1.record_ends[0] - 4 + 8, walk.list_offset);

    Storage v2 = v2_storage();
    WalkResult as_v1 = walk_v1(v2.bytes.data(), static_cast<uint32_t>(v2.bytes.size()));
    EXPECT_TRUE(as_v1.names.empty());
    EXPECT_TRUE(as_v1.consistent);
}

// Every prefix of a storage, in a heap buffer of exactly its size: the walk never reads past
// it, and finds exactly the records that lie wholly inside it.
TEST(KeyStorageWalk, EveryPrefixParsesInsideItsBuffer) {
    struct Version {
        const char *name;
        Storage storage;
        WalkResult (*walk)(uint8_t *, uint32_t);
    };
    const Version versions[] = {{"v1", v1_storage(), walk_v1}, {"v2", v2_storage(), walk_v2}};
    for (const Version &v : versions) {
        SCOPED_TRACE(v.name);
        const Bytes &all = v.storage.bytes;
        for (size_t n = 0; n <= all.size(); ++n) {
            SCOPED_TRACE(n);
            // Flush against a guard page: a read past the prefix faults.
            cstest::GuardedBytes prefix(all.data(), n);
            const WalkResult r = v.walk(prefix.data(), static_cast<uint32_t>(n));
            std::vector<std::string> expected;
            for (size_t i = 0; i < v.storage.record_ends.size(); ++i) {
                if (v.storage.record_ends[i] <= n)
                    expected.push_back(v.storage.names[i]);
            }
            ASSERT_EQ(expected, r.names);
            ASSERT_TRUE(r.consistent);
            ASSERT_TRUE(r.borrowed_in_buffer);
        }
    }
}

} // namespace
