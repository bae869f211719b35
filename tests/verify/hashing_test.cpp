// SPDX-License-Identifier: Apache-2.0
// The three hashing drivers against OpenSSL's SHA-512 and MD5 over the same bytes.
#include "verify/hash_test_support.hpp"

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using hashtest::Digest;
using hashtest::Range;
using hashtest::sha512_of;

// One object layout, shared by the tests of the three drivers. A second offset of 0 means that
// there is no second field, and skip is the length of both fields when there are two. The kept
// ranges are written out by hand, so the expected digest does not rely on the drivers' own
// arithmetic.
struct SkipCase {
    const char *name;
    std::size_t size;
    int32_t first;
    int32_t second;
    uint16_t skip;
    std::vector<Range> kept; // the bytes the digest covers, in order
};

// Adjacent fields leave nothing between them: 70,000 plus 259 is 70,259, where the second field
// starts, and that one ends at 70,518. The boundary case puts its fields at one and three times
// 65,536, exactly where a chunk would begin. In "second_at_offset_0" the 0 means no second field,
// so the object's first bytes are kept, whereas a first offset of 0 is a real field.
const std::vector<SkipCase> kSkipCases = {
    {"one_field", 200000, 70000, 0, 259, {{0, 70000}, {70259, 200000}}},
    {"two_fields_in_order", 300000, 1000, 150000, 259, {{0, 1000}, {1259, 150000}, {150259, 300000}}},
    {"two_fields_reversed", 300000, 150000, 1000, 259, {{0, 1000}, {1259, 150000}, {150259, 300000}}},
    {"longest_field", 200000, 70000, 0, 515, {{0, 70000}, {70515, 200000}}},
    {"field_ends_object", 100000, 100000 - 259, 0, 259, {{0, 100000 - 259}}},
    {"second_field_ends_object", 200000, 5000, 200000 - 259, 259, {{0, 5000}, {5259, 200000 - 259}}},
    {"adjacent_fields", 150000, 70000, 70259, 259, {{0, 70000}, {70518, 150000}}},
    {"adjacent_fields_reversed", 150000, 70259, 70000, 259, {{0, 70000}, {70518, 150000}}},
    {"fields_on_chunk_boundaries", 262144, 65536, 196608, 259, {{0, 65536}, {65795, 196608}, {196867, 262144}}},
    {"empty_skip", 1000, 500, 0, 0, {{0, 1000}}},
    {"object_smaller_than_a_chunk", 4000, 1200, 3000, 259, {{0, 1200}, {1459, 3000}, {3259, 4000}}},
    // A field at offset 0 (the file driver refuses these: its first read would ask for 0 bytes).
    {"field_at_offset_0", 70000, 0, 0, 259, {{259, 70000}}},
    {"field_at_offset_0_and_second", 100000, 0, 50000, 259, {{259, 50000}, {50259, 100000}}},
    {"second_at_offset_0", 100000, 50000, 0, 259, {{0, 50000}, {50259, 100000}}},
    {"object_is_the_field", 259, 0, 0, 259, {}},
};

// The names become part of the test names, so they must be unique and consist of letters, digits
// and underscores.
std::string case_name(const testing::TestParamInfo<SkipCase> &info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SkipCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.name; }

// Entry lengths that put list boundaries at every field edge (with empty entries there), and a
// list of 1, 0 and 70,000 bytes.
std::vector<std::vector<std::size_t>> splits_for(const SkipCase &c) {
    // For "one_field" the cuts are 0, 70,000 and 70,259, which gives the lengths 0, 0, 70000, 0,
    // 259, 0. The cut at the object's end is left out because SplitImage adds a last entry for
    // what remains.
    std::vector<std::size_t> edges;
    std::size_t previous = 0;
    for (const auto &[begin, end] : c.kept) {
        for (std::size_t cut : {begin, end}) {
            // Lengths are unsigned, so a cut before the previous one would wrap around. The kept
            // ranges must therefore be listed in ascending order.
            if (cut >= previous && cut < c.size) {
                edges.push_back(cut - previous);
                edges.push_back(0);
                previous = cut;
            }
        }
    }
    // The empty list of lengths stands for the whole object in a single entry.
    std::vector<std::vector<std::size_t>> splits = {{}, edges};
    // The three lengths add up to 70,001, so a smaller object could not be split this way.
    if (c.size >= 70001) splits.push_back({1, 0, 70000});
    std::vector<std::size_t> small;
    // 65,536 is 15 times 4,099 plus 4,051, so the first full chunk ends inside an entry and has to
    // be gathered from many of them. The strict comparison leaves at least one byte for the last
    // entry of an object that is not empty; objects of up to 4,099 bytes are not split here.
    for (std::size_t at = 0; at + 4099 < c.size; at += 4099) {
        small.push_back(4099);
        small.push_back(0);
    }
    splits.push_back(small);
    return splits;
}

class SkipDigest : public testing::TestWithParam<SkipCase> {
protected:
    // Must stay declared before expected_, whose initializer reads it: members are initialized in
    // the order of their declaration. GetParam() can be used here because GoogleTest sets the
    // parameter before it constructs the fixture.
    std::vector<uint8_t> object_ = hashtest::random_bytes(GetParam().size, 7);
    std::vector<uint8_t> expected_ = sha512_of(object_, GetParam().kept);
};

// One test per driver (memory, buffer list, file): each driver has its own entry point and
// input form, so the calls and their checks are alike by design.
TEST_P(SkipDigest, MemoryDriver) {
    const SkipCase &c = GetParam();
    Digest digest{};
    // The object's size is passed along with the data, and verbose 0 keeps this driver silent, so
    // no capture is needed.
    ASSERT_EQ(code_sign_compute_sha512_buffer(object_.data(), static_cast<int32_t>(c.size), c.first, c.second,
                                              c.skip, digest.data(), 0, 0),
              cs::status::kOk);
    EXPECT_EQ(hashtest::as_vector(digest), expected_);
}

TEST_P(SkipDigest, ListDriver) {
    const SkipCase &c = GetParam();
    for (const auto &lengths : splits_for(c)) {
        SCOPED_TRACE(testing::Message() << lengths.size() << " entries before the last");
        const hashtest::SplitImage image(object_, lengths);
        Digest digest{};
        // The list driver prints its label and start line even with verbose 0; the capture only
        // keeps them out of the test log.
        cstest::StdoutCapture quiet;
        ASSERT_EQ(code_sign_compute_sha512_buflist(image.list(), static_cast<int32_t>(c.size), c.first, c.second,
                                                   c.skip, digest.data(), 0, 0),
                  cs::status::kOk);
        EXPECT_EQ(hashtest::as_vector(digest), expected_);
    }
}

TEST_P(SkipDigest, FileDriverWithKvoMd5) {
    const SkipCase &c = GetParam();
    const hashtest::OpenFile file(object_);
    Digest digest{};
    hashtest::Md5 md5{};
    // Finds the lower field offset, with a second offset of 0 counted as absent. Offsets 50,000
    // and 0 give 50,000 and go on to be hashed, while 0 and 50,000 give 0 and are refused.
    if (std::min(c.first, c.second == 0 ? c.first : c.second) == 0) {
        // The first read would ask for 0 bytes: a read failure for files.
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), c.first, c.second, c.skip, digest.data(), md5.data(), 0, 1),
                  cs::status::kFileReadFailure);
        return;
    }
    // The final 1 asks for the MD5 as well, so both digests come from one call.
    ASSERT_EQ(code_sign_compute_sha512(file.fd(), c.first, c.second, c.skip, digest.data(), md5.data(), 0, 1), cs::status::kOk);
    EXPECT_EQ(hashtest::as_vector(digest), expected_);
    // The KVO MD5 covers every byte of the file, the signature fields included.
    EXPECT_EQ(hashtest::as_vector(md5), hashtest::openssl_digest(EVP_md5(), object_, {{0, c.size}}));

    // Without kvo_md5 the MD5 storage is not touched and the digest is the same.
    hashtest::Md5 untouched;
    // A pattern other than zero is used so that a call which cleared the storage would be noticed
    // too.
    untouched.fill(0x5A);
    const hashtest::Md5 before = untouched;
    ASSERT_EQ(code_sign_compute_sha512(file.fd(), c.first, c.second, c.skip, digest.data(), untouched.data(), 0, 0),
              cs::status::kOk);
    EXPECT_EQ(untouched, before);
    EXPECT_EQ(hashtest::as_vector(digest), expected_);
}

// Runs each test of the fixture once for each row of the table, so a new row covers the three
// drivers at once.
INSTANTIATE_TEST_SUITE_P(Hashing, SkipDigest, testing::ValuesIn(kSkipCases), case_name);

TEST(Hashing, ZeroHeaderHashesZerosForTheFirst56BytesOfABuffer) {
    const auto object = hashtest::random_bytes(150000, 11);
    auto zeroed = object;
    // The expected digest is taken from a copy with 56 zero bytes at its start, while the driver
    // is given the original object.
    std::memset(zeroed.data(), 0, 56);
    const auto expected = sha512_of(zeroed, {{0, 90000}, {90259, 150000}});
    // The bit is also combined with the verifier and boot bits, which must not change its effect.
    for (uint32_t op : {CS_OP_ZERO_HEADER, CS_OP_ZERO_HEADER | CS_OP_VERIFIER, CS_OP_ZERO_HEADER | CS_OP_BOOT}) {
        SCOPED_TRACE(op);
        Digest digest{};
        ASSERT_EQ(code_sign_compute_sha512_buffer(object.data(), 150000, 90000, 0, 259, digest.data(), 0, op), cs::status::kOk);
        EXPECT_EQ(hashtest::as_vector(digest), expected);
    }
    // The header's own bytes are left as they were.
    EXPECT_NE(std::memcmp(object.data(), zeroed.data(), 56), 0);

    // Only the single-buffer driver honours the bit: a list hashes the bytes as they are.
    const hashtest::SplitImage image(object, {1, 0, 70000});
    Digest digest{};
    cstest::StdoutCapture quiet;
    ASSERT_EQ(code_sign_compute_sha512_buflist(image.list(), 150000, 90000, 0, 259, digest.data(), 0,
                                               CS_OP_ZERO_HEADER),
              cs::status::kOk);
    // The expected digest is computed from the original object, not from the zeroed copy.
    EXPECT_EQ(hashtest::as_vector(digest), sha512_of(object, {{0, 90000}, {90259, 150000}}));
}

// Failures of the file driver: status 16, the caller's digests untouched, the descriptor open.
TEST(Hashing, FileDriverReadFailures) {
    const auto object = hashtest::random_bytes(1000, 3);
    struct Case {
        const char *name;
        int32_t first, second;
        uint16_t skip;
    };
    // The object has 1,000 bytes. A field at 900 would end at 1,159. In the last case the first
    // field fits and ends at 359, and it is the second target of 20,000 that cannot be reached.
    const Case cases[] = {
        {"first_target_0", 0, 0, 259},
        {"file_shorter_than_target", 5000, 0, 259},
        {"field_runs_past_end", 900, 0, 259},
        {"file_shorter_than_second_target", 100, 20000, 259},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const hashtest::OpenFile file(object);
        // Both outputs start with a known pattern, because a zeroed buffer could not show whether
        // a failing call had cleared it.
        Digest digest = hashtest::sentinel_digest();
        hashtest::Md5 md5;
        md5.fill(0x5A);
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), c.first, c.second, c.skip, digest.data(), md5.data(), 0, 1),
                  cs::status::kFileReadFailure);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
        EXPECT_EQ(md5[0], 0x5A);
        // F_GETFD fails on a closed descriptor. The driver must leave it open, since OpenFile
        // closes it in its destructor and would otherwise close it twice.
        EXPECT_NE(fcntl(file.fd(), F_GETFD), -1);
    }
}

TEST(Hashing, FileDriverTargetZeroEndsWithAnEmptyRead) {
    const auto object = hashtest::random_bytes(1000, 3);
    const hashtest::OpenFile file(object);
    // A second field at 600 does not rescue a first target of 0: the first read still asks for
    // nothing.
    for (int32_t second : {0, 600}) {
        SCOPED_TRACE(second);
        const hashtest::DebugClasses verbose(CS_DEBUG_VERBOSE);
        cstest::StdoutCapture out;
        Digest digest = hashtest::sentinel_digest();
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), 0, second, 259, digest.data(), nullptr, 0, 0), cs::status::kFileReadFailure);
        // The message shows the full 1,000 bytes as remaining at offset 0, so the driver stopped
        // before it had consumed any of the file.
        EXPECT_NE(out.take().find("\ncode_sign_compute_sha512: bytes_read is 0, remaining_size is: 1000, "
                                  "current_offset: 0"),
                  std::string::npos);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
    }
}

TEST(Hashing, FileDriverDescriptorFailures) {
    const auto object = hashtest::random_bytes(1000, 3);
    {
        SCOPED_TRACE("descriptor not open for reading");
        // The size of a write-only descriptor can still be queried and the field fits, so the
        // failure comes from the first read.
        const hashtest::OpenFile file(object, O_WRONLY);
        Digest digest = hashtest::sentinel_digest();
        const hashtest::DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), 500, 0, 259, digest.data(), nullptr, 0, 0), cs::status::kFileReadFailure);
        EXPECT_NE(out.take().find("\nFailed to read file, during SHA512 computation."), std::string::npos);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
    }
    {
        SCOPED_TRACE("descriptor that cannot seek");
        // A pipe cannot seek. The offsets and the skip are 0, so there is no field to refuse and
        // the seek is what fails.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        Digest digest = hashtest::sentinel_digest();
        const hashtest::DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        EXPECT_EQ(code_sign_compute_sha512(fds[0], 0, 0, 0, digest.data(), nullptr, 0, 0), cs::status::kFileReadFailure);
        EXPECT_NE(out.take().find("\ncode_sign_compute_sha512: Error while seeking to the beginning of the file."),
                  std::string::npos);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
        close(fds[0]);
        close(fds[1]);
    }
    {
        SCOPED_TRACE("closed descriptor: its size cannot be read");
        Digest digest = hashtest::sentinel_digest();
        // No message is checked for this descriptor; the capture only keeps the output away from
        // the log.
        cstest::StdoutCapture quiet;
        EXPECT_EQ(code_sign_compute_sha512(-1, 500, 0, 259, digest.data(), nullptr, 0, 0), cs::status::kFileReadFailure);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
    }
}

// Skip fields that do not fit the object are refused before any byte is read; the object sits
// in a heap block of exactly its size so that a stray read would be caught.
TEST(Hashing, FieldsOutsideTheObjectAreRefused) {
    struct Case {
        const char *name;
        int32_t first, second;
        uint16_t skip;
        cs_status file_status; // 3: the values contradict each other; 16: the file is too short
    };
    // Some rows isolate one rule. A skip of 516 at offset 100 ends at 616, well inside the 1,000
    // bytes, so only the limit of 515 refuses it. Fields at 100 and 500 with a skip of 260 end at
    // 360 and 760, without overlap, so only the 259-byte limit for two fields applies. INT32_MAX
    // plus 515 does not fit 32 bits, so the end of a field has to be computed in a wider type.
    const Case cases[] = {
        {"negative_first", -1, 0, 10, cs::status::kBadCallerArgument},
        {"negative_second", 100, -5, 10, cs::status::kBadCallerArgument},
        {"overlapping_fields", 100, 105, 10, cs::status::kBadCallerArgument},
        {"overlapping_fields_reversed", 105, 100, 10, cs::status::kBadCallerArgument},
        {"same_offset_twice", 100, 100, 10, cs::status::kBadCallerArgument},
        {"field_runs_past_end", 995, 0, 10, cs::status::kFileReadFailure},
        {"second_field_runs_past_end", 100, 995, 10, cs::status::kFileReadFailure},
        {"field_beyond_end", 2000, 0, 10, cs::status::kFileReadFailure},
        {"offset_near_int32_max", INT32_MAX, 0, 515, cs::status::kFileReadFailure},
        // No signature field is longer than 515 bytes, and with two fields one of them is a
        // 259-byte second signature: a longer skip steps over bytes after it.
        {"skip_longer_than_any_field", 100, 0, 516, 3},
        {"two_fields_longer_than_a_second_signature", 100, 500, 515, cs::status::kBadCallerArgument},
        {"two_fields_longer_reversed", 500, 100, 260, cs::status::kBadCallerArgument},
        {"both_near_int32_max", INT32_MAX - 10, INT32_MAX, 65535, cs::status::kBadCallerArgument},
    };
    const auto object = hashtest::random_bytes(1000, 5);
    const hashtest::SplitImage image(object, {});
    const hashtest::OpenFile file(object);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const hashtest::DebugClasses errors(CS_DEBUG_ERRORS);
        cstest::StdoutCapture out;
        // One digest is shared by the three calls, so a write by any of them is still visible at
        // the check after the last.
        Digest digest = hashtest::sentinel_digest();
        // The memory and list drivers are told the size by the caller, so a field past the end is
        // a bad argument to them. Verbose is 1, so the label would appear if hashing had begun.
        EXPECT_EQ(code_sign_compute_sha512_buffer(object.data(), 1000, c.first, c.second, c.skip, digest.data(), 1, 0),
                  cs::status::kBadCallerArgument);
        EXPECT_EQ(code_sign_compute_sha512_buflist(image.list(), 1000, c.first, c.second, c.skip, digest.data(), 1, 0),
                  cs::status::kBadCallerArgument);
        // The file driver learns the size from the file, so it tells a file that is too short
        // apart from values that contradict each other.
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), c.first, c.second, c.skip, digest.data(), nullptr, 1, 0),
                  c.file_status);
        EXPECT_EQ(digest, hashtest::sentinel_digest());
        // The refusal is reported, and nothing of the hashing output (progress, start line) appears.
        const std::string text = out.take();
        EXPECT_NE(text.find("code_sign_compute_sha512_buffer: Signature fields at offsets"), std::string::npos);
        EXPECT_EQ(text.find("Hash Computation"), std::string::npos) << text;
    }
}

TEST(Hashing, NullOrNegativeObjectsAreRefused) {
    Digest digest = hashtest::sentinel_digest();
    const auto object = hashtest::random_bytes(100, 1);
    EXPECT_EQ(code_sign_compute_sha512_buffer(nullptr, 100, 10, 0, 10, digest.data(), 0, 0), cs::status::kBadCallerArgument);
    // The offsets and the skip are 0 here, so the negative size is the only thing left to refuse.
    EXPECT_EQ(code_sign_compute_sha512_buffer(object.data(), -1, 0, 0, 0, digest.data(), 0, 0), cs::status::kBadCallerArgument);
    EXPECT_EQ(code_sign_compute_sha512_buflist(nullptr, 100, 10, 0, 10, digest.data(), 0, 0), cs::status::kBadCallerArgument);
    EXPECT_EQ(digest, hashtest::sentinel_digest());
}

TEST(Hashing, EmptyObjects) {
    const std::vector<uint8_t> empty;
    // With no ranges this is the SHA-512 of an empty message, which is a regular digest and not an
    // error value.
    const auto expected = sha512_of(empty, {});
    // Gives the call a valid address to go with a size of 0, because a null object is refused.
    const uint8_t byte = 0;
    Digest digest{};
    ASSERT_EQ(code_sign_compute_sha512_buffer(&byte, 0, 0, 0, 0, digest.data(), 0, 0), cs::status::kOk);
    EXPECT_EQ(hashtest::as_vector(digest), expected);
    const hashtest::OpenFile file(empty);
    // A target of 0 is accepted when the file itself is empty, unlike the 1,000-byte file above,
    // where the same target ends in a read failure.
    ASSERT_EQ(code_sign_compute_sha512(file.fd(), 0, 0, 0, digest.data(), nullptr, 0, 0), cs::status::kOk);
    EXPECT_EQ(hashtest::as_vector(digest), expected);
}

// The 64 KiB buffer of the file and list drivers cannot be allocated: 17, nothing written,
// nothing leaked (the sanitizer run checks the last).
TEST(Hashing, ChunkAllocationFailure) {
    const auto object = hashtest::random_bytes(200000, 9);
    const hashtest::OpenFile file(object);
    const hashtest::SplitImage image(object, {1, 0, 70000});
    const hashtest::DebugClasses errors(CS_DEBUG_ERRORS);
    Digest digest = hashtest::sentinel_digest();
    {
        cstest::StdoutCapture out;
        // Armed just before the call and disarmed right after it, with the file, the image and the
        // capture already built, so that the failure falls on the driver and not on the test's own
        // allocations.
        cs::test::fail_allocation(1);
        EXPECT_EQ(code_sign_compute_sha512(file.fd(), 70000, 0, 259, digest.data(), nullptr, 1, 0), cs::status::kNoMemoryForVerification);
        cs::test::fail_allocation(0);
        // Verbose is 1, yet neither the start line nor the label appears, so the file driver gets
        // its buffer before it prints them.
        EXPECT_EQ(out.take(), "\ncode_sign_compute_sha512: Unable to malloc 65536 bytes.");
    }
    {
        cstest::StdoutCapture out;
        cs::test::fail_allocation(1);
        EXPECT_EQ(code_sign_compute_sha512_buflist(image.list(), 200000, 70000, 0, 259, digest.data(), 0, 0), cs::status::kNoMemoryForVerification);
        cs::test::fail_allocation(0);
        // The list driver prints its label before it asks for the buffer, and the start line only
        // after that, so the label alone comes before the error.
        EXPECT_EQ(out.take(), "Hash Computation:    0  %\ncode_sign_compute_sha512_buflist: Unable to malloc 65536 bytes.");
    }
    EXPECT_EQ(digest, hashtest::sentinel_digest());
}

// A failure to gather a chunk ends the list driver with the gathering status.
TEST(Hashing, ListDriverPassesOnGatherFailures) {
    const auto object = hashtest::random_bytes(200000, 9);
    std::vector<uint8_t> first(object.begin(), object.begin() + 100000);
    std::vector<uint8_t> rest(object.begin() + 100000, object.end());
    // The array is written by hand because SplitImage cannot make a negative length. The two good
    // entries add up to the 200,000 bytes passed to the call. The first chunk of 65,536 bytes fits
    // in the first entry; the second needs bytes up to 131,072, past that entry's end at 100,000,
    // and so meets the bad one.
    const code_sign_buflist list[] = {{first.data(), 100000}, {rest.data(), -1}, {rest.data(), 100000}};
    const hashtest::DebugClasses errors(CS_DEBUG_ERRORS);
    cstest::StdoutCapture out;
    Digest digest = hashtest::sentinel_digest();
    EXPECT_EQ(code_sign_compute_sha512_buflist(list, 200000, 150000, 0, 259, digest.data(), 0, 0), cs::status::kBadCallerArgument);
    // The number in brackets is the status of the gathering step, which the driver also returns.
    EXPECT_NE(out.take().find("\ncode_sign_compute_sha512_buflist: Failed to get data from buffer list. (3)"),
              std::string::npos);
    // The failure comes after a chunk could already be gathered, so this also shows that no
    // partial digest is handed out.
    EXPECT_EQ(digest, hashtest::sentinel_digest());
}

} // namespace
