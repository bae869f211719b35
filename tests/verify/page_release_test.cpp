// SPDX-License-Identifier: Apache-2.0
// Releasing hashed pages never changes the buffer, and does drop the pages of a read-only file
// mapping.
#include "verify/hash_test_support.hpp"
#include "common/status_codes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/mman.h>

namespace {

constexpr std::size_t kSize = 8u << 20; // 8 MiB: several release steps
constexpr int32_t kField = 5000000;

std::vector<uint8_t> expected_digest(const std::vector<uint8_t> &object) {
    return hashtest::sha512_of(object, {{0, kField}, {kField + 259, kSize}});
}

hashtest::Digest hash_buffer(const uint8_t *buffer) {
    hashtest::Digest digest{};
    EXPECT_EQ(code_sign_compute_sha512_buffer(buffer, static_cast<int32_t>(kSize), kField, 0, 259, digest.data(),
                                              0, 0),
              cs::status::kOk);
    return digest;
}

// The resident size of the mapping that starts at address, from the process's mapping list.
long resident_kib(const void *address) {
    std::ifstream maps("/proc/self/smaps");
    std::ostringstream start;
    start << std::hex << reinterpret_cast<uintptr_t>(address) << "-";
    std::string line;
    bool in_mapping = false;
    while (std::getline(maps, line)) {
        if (line.rfind(start.str(), 0) == 0) {
            in_mapping = true;
        } else if (in_mapping && line.rfind("Rss:", 0) == 0) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

class Mapping {
public:
    Mapping(void *address, std::size_t size) : address_(address), size_(size) {}
    ~Mapping() {
        if (address_ != MAP_FAILED) munmap(address_, size_);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    [[nodiscard]] uint8_t *bytes() const { return static_cast<uint8_t *>(address_); }
    [[nodiscard]] bool ok() const { return address_ != MAP_FAILED; }

private:
    void *address_;
    std::size_t size_;
};

TEST(PageRelease, HeapBufferKeepsItsBytes) {
    const auto object = hashtest::random_bytes(kSize, 31);
    auto buffer = object; // large enough for the allocator to map it: anonymous memory
    EXPECT_EQ(hashtest::as_vector(hash_buffer(buffer.data())), expected_digest(object));
    EXPECT_TRUE(buffer == object);
    // Hashed a second time (as a caller that reads the buffer again would), nothing has changed.
    EXPECT_EQ(hashtest::as_vector(hash_buffer(buffer.data())), expected_digest(object));
}

// Fills a writable mapping with contents, makes it read-only and hashes it: the digest is that
// of contents, and the bytes are still there afterwards.
void expect_written_pages_kept(const Mapping &m, const std::vector<uint8_t> &contents) {
    ASSERT_TRUE(m.ok());
    std::memcpy(m.bytes(), contents.data(), kSize);
    ASSERT_EQ(mprotect(m.bytes(), kSize, PROT_READ), 0);
    EXPECT_EQ(hashtest::as_vector(hash_buffer(m.bytes())), expected_digest(contents));
    EXPECT_EQ(std::memcmp(m.bytes(), contents.data(), kSize), 0);
}

TEST(PageRelease, ReadOnlyAnonymousMemoryKeepsItsBytes) {
    const auto object = hashtest::random_bytes(kSize, 32);
    const Mapping m(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0), kSize);
    expect_written_pages_kept(m, object);
}

// A private file mapping written to before it was made read-only holds private copies that
// differ from the file: they stay.
TEST(PageRelease, WrittenPrivateFileMappingKeepsItsBytes) {
    const auto on_disk = hashtest::random_bytes(kSize, 33);
    const hashtest::OpenFile file(on_disk);
    const Mapping m(mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE, file.fd(), 0), kSize);
    expect_written_pages_kept(m, hashtest::random_bytes(kSize, 34));
}

TEST(PageRelease, ReadOnlyFileMappingIsReleased) {
    const auto object = hashtest::random_bytes(kSize, 35);
    const hashtest::OpenFile file(object);
    for (int flags : {MAP_PRIVATE, MAP_SHARED}) {
        SCOPED_TRACE(flags == MAP_PRIVATE ? "private" : "shared");
        const Mapping m(mmap(nullptr, kSize, PROT_READ, flags, file.fd(), 0), kSize);
        ASSERT_TRUE(m.ok());
        EXPECT_EQ(hashtest::as_vector(hash_buffer(m.bytes())), expected_digest(object));
        // Hashing touched every page; all but the last MiB or two were handed back.
        // (An emulator's mapping list, which it makes up itself, need not show the mapping where
        // the program sees it: there the residency goes unchecked.)
        const long kib = resident_kib(m.bytes());
        if (kib >= 0 || std::string_view(CODESIGN_TEST_RUNNER).empty()) {
            ASSERT_GE(kib, 0);
            EXPECT_LT(kib, static_cast<long>(kSize / 1024 / 2));
        }
        // Released pages read back from the file.
        EXPECT_EQ(std::memcmp(m.bytes(), object.data(), kSize), 0);
    }
}

// A buffer that does not start on a page boundary is released from the first boundary on.
TEST(PageRelease, UnalignedBufferInAFileMapping) {
    const auto object = hashtest::random_bytes(kSize + 8192, 36);
    const hashtest::OpenFile file(object);
    const Mapping m(mmap(nullptr, kSize + 8192, PROT_READ, MAP_PRIVATE, file.fd(), 0), kSize + 8192);
    ASSERT_TRUE(m.ok());
    const std::vector<uint8_t> window(object.begin() + 123, object.begin() + 123 + static_cast<long>(kSize));
    EXPECT_EQ(hashtest::as_vector(hash_buffer(m.bytes() + 123)), expected_digest(window));
    EXPECT_EQ(std::memcmp(m.bytes(), object.data(), object.size()), 0);
}

} // namespace
