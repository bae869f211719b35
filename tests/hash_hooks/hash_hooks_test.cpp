// SPDX-License-Identifier: Apache-2.0
// The hashing drivers call the host's hooks: this program supplies its own cs_process_suspend
// and cs_fd_set_verbose, which take the place of the library's weak ones.
#include "verify/hash_test_support.hpp"

#include <gtest/gtest.h>

#include "verify/object_source.hpp"
#include "common/status_codes.hpp"

#include <functional>

namespace {

int g_yields = 0;
// Runs once at the next yield, when set.
std::function<void()> g_at_next_yield;
int g_verbose_calls = 0;
int g_verbose_fd = -1;
uint32_t g_verbose_value = 0;
off_t g_position_at_verbose = -1;

} // namespace

extern "C" void cs_process_suspend(void) {
    ++g_yields;
    if (g_at_next_yield) {
        const std::function<void()> change = std::move(g_at_next_yield);
        g_at_next_yield = nullptr;
        change();
    }
}

extern "C" void cs_fd_set_verbose(int fd, uint32_t verbose) {
    ++g_verbose_calls;
    g_verbose_fd = fd;
    g_verbose_value = verbose;
    g_position_at_verbose = lseek(fd, 0, SEEK_CUR);
}

namespace {

// One yield after every chunk: for files after every read; for buffers and lists after every
// chunk before the first field and after the last, none between the fields.
TEST(HashHooks, OneYieldPerChunk) {
    struct Case {
        const char *name;
        std::size_t size;
        int32_t first, second;
        uint32_t operation_type;
        int file_yields, memory_yields, list_yields;
    };
    const Case cases[] = {
        // [0,100000) 2 chunks, [100259,200000) 2, [200259,300000) 2
        {"two_fields", 300000, 100000, 200000, 0, 6, 4, 4},
        // [0,70000) 2, [70518,150000) 2: the adjacent second field needs no read of its own
        {"adjacent_fields", 150000, 70000, 70259, 0, 4, 4, 4},
        // [56,70000) 2 chunks for the buffer
        {"zero_header", 200000, 70000, 0, CS_OP_ZERO_HEADER, 4, 4, 4},
        {"field_ends_object", 131072 + 259, 131072, 0, 0, 2, 2, 2},
        {"field_at_offset_0", 65536 * 2 + 259, 0, 0, 0, 0, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto object = hashtest::random_bytes(c.size, 8);
        hashtest::Digest digest{};
        const hashtest::OpenFile file(object);
        g_yields = 0;
        const cs_status file_status =
            code_sign_compute_sha512(file.fd(), c.first, c.second, 259, digest.data(), nullptr, 0, 0);
        EXPECT_EQ(file_status, c.first == 0 ? 16u : 0u);
        EXPECT_EQ(g_yields, c.file_yields);

        g_yields = 0;
        ASSERT_EQ(code_sign_compute_sha512_buffer(object.data(), static_cast<int32_t>(c.size), c.first, c.second, 259,
                                                  digest.data(), 0, c.operation_type),
                  cs::status::kOk);
        EXPECT_EQ(g_yields, c.memory_yields);

        const hashtest::SplitImage image(object, {1, 0, 70000});
        g_yields = 0;
        cstest::StdoutCapture quiet;
        ASSERT_EQ(code_sign_compute_sha512_buflist(image.list(), static_cast<int32_t>(c.size), c.first, c.second, 259,
                                                   digest.data(), 0, c.operation_type),
                  cs::status::kOk);
        EXPECT_EQ(g_yields, c.list_yields);
    }
}

TEST(HashHooks, FileDriverSetsTheDescriptorsVerbosityBeforeReading) {
    const auto object = hashtest::random_bytes(100000, 8);
    const hashtest::OpenFile file(object);
    ASSERT_EQ(lseek(file.fd(), 777, SEEK_SET), 777);
    for (uint32_t verbose : {0u, 1u}) {
        SCOPED_TRACE(verbose);
        g_verbose_calls = 0;
        hashtest::Digest digest{};
        cstest::StdoutCapture quiet;
        ASSERT_EQ(code_sign_compute_sha512(file.fd(), 50000, 0, 259, digest.data(), nullptr, verbose, 0), cs::status::kOk);
        EXPECT_EQ(g_verbose_calls, 1);
        EXPECT_EQ(g_verbose_fd, file.fd());
        EXPECT_EQ(g_verbose_value, verbose);
        EXPECT_EQ(g_position_at_verbose, 0); // after the seek to the start, before any read
    }
}

// An object whose envelope changes while it is hashed (a mapping of a file that someone
// rewrites, say): the entry points hand the drivers the copy they parsed, and the envelope's
// bytes are hashed from it, so the digest is the one of what was parsed. Without the copy the
// changed bytes would be hashed.
TEST(HashHooks, EnvelopeBytesAreHashedFromTheParsedCopy) {
    constexpr std::size_t kSize = 200000;
    constexpr int32_t kEnvelope = 99900;  // the envelope: [99900, 100500)
    constexpr int32_t kField = 100000;    // its signature field: [100000, 100259)
    const auto original = hashtest::random_bytes(kSize, 9);
    const std::vector<uint8_t> copy(original.begin() + kEnvelope, original.begin() + kEnvelope + 600);
    const auto expected = hashtest::sha512_of(original, {{0, kField}, {kField + 259, kSize}});
    const cs::verify::EnvelopeGuard guard{kEnvelope, copy};
    const auto request = [](const cs::verify::EnvelopeGuard &envelope) {
        cs::verify::HashRequest r;
        r.first_offset = kField;
        r.skip_length = 259;
        r.envelope = envelope;
        return r;
    };
    // The first yield comes after the first 64 KiB, well before the envelope.
    const auto rewrite = [](uint8_t *envelope) {
        for (std::size_t i = 0; i < 600; i += 7) envelope[i] ^= 0x5A;
    };

    for (const bool guarded : {true, false}) {
        SCOPED_TRACE(guarded ? "with the copy" : "without");
        std::vector<uint8_t> object = original;
        g_at_next_yield = [&] { rewrite(object.data() + kEnvelope); };
        hashtest::Digest digest{};
        ASSERT_EQ(cs::status::kOk,
                  cs::verify::hash_object(cs::verify::ObjectSource::memory(object.data(), static_cast<int32_t>(kSize)),
                                          request(guarded ? guard : cs::verify::EnvelopeGuard{}), digest.data()));
        EXPECT_EQ(guarded, hashtest::as_vector(digest) == expected);

        std::vector<uint8_t> head(original.begin(), original.begin() + 70000);
        std::vector<uint8_t> tail(original.begin() + 70000, original.end());
        const code_sign_buflist list[] = {{head.data(), 70000}, {tail.data(), static_cast<int32_t>(tail.size())}};
        g_at_next_yield = [&] { rewrite(tail.data() + (kEnvelope - 70000)); };
        cstest::StdoutCapture quiet;
        ASSERT_EQ(cs::status::kOk,
                  cs::verify::hash_object(cs::verify::ObjectSource::memory(list, static_cast<int32_t>(kSize)),
                                          request(guarded ? guard : cs::verify::EnvelopeGuard{}), digest.data()));
        EXPECT_EQ(guarded, hashtest::as_vector(digest) == expected);
    }
    g_at_next_yield = nullptr;
}

} // namespace
