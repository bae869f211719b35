// SPDX-License-Identifier: Apache-2.0
// Verification on several threads at once: sixteen threads verify good and bad images through
// the three entry points and signed hashes, beside the RSA self-test, and every result must be
// the one the same call gives on one thread. The big-number pool is shared, so the counters
// afterwards must show that no two RSA steps ever overlapped.
#include "verify_fixtures.hpp"

#include <codesign/crypto.h>

#include <atomic>
#include <random>
#include <thread>

namespace vt {
namespace {

std::string base64_signature(const Bytes &hash, const std::string &key) {
    std::string text = cs_sign({"sign-hash", "--key", key, "--hash", hex_of(hash)});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// One call of the work mix: an image through one entry point, or a signed hash.
struct Call {
    enum Kind { File, Buffer, Buflist, Hash } kind;
    const Signed *image = nullptr;
    const Bytes *hash = nullptr;
    const std::string *signature = nullptr;
};

// The entry points with nothing printed (verbose 0, debug classes off), so that no thread
// needs the standard output captured. The buffer entry point also hands back its digest.
cs_status run(const Call &call, Bytes *digest) {
    if (call.kind == Call::Hash) {
        return code_sign_verify_hash_signature(call.signature->c_str(), call.hash->data(), 0, nullptr, 0);
    }
    const Signed &s = *call.image;
    const auto size = static_cast<int32_t>(s.bytes.size());
    switch (call.kind) {
    case Call::File:
        return cs_verify_digital_signature_file(s.path.c_str(), s.env_offset, s.env_size, 0, 0, 0);
    case Call::Buffer:
        digest->assign(64, 0);
        return cs_verify_digital_signature_buffer_returning_hash(s.bytes.data(), size, s.env_offset, s.env_size, 0,
                                                                 0, digest->data(), 64);
    default: {
        // Pieces of 4093 bytes, so that every list entry ends inside a SHA-512 block.
        std::vector<code_sign_buflist> list;
        for (int32_t at = 0; at < size; at += 4093) list.push_back({s.bytes.data() + at, std::min(4093, size - at)});
        return cs_verify_digital_signature_buflist(list.data(), size, s.env_offset, s.env_size, 0, 0);
    }
    }
}

class Concurrency : public VerifyTest {};

TEST_F(Concurrency, SixteenThreadsGetTheResultsOfOne) {
    Device device;
    const Signed good = sign_file(random_bytes(300000, 61), {"--key", dev_key("dev-production-1")});
    const Signed second = sign_file(random_bytes(5000, 62), {"--key", dev_key("dev-production-2")});
    const Signed foreign = sign_file(random_bytes(200000, 63), {"--key", generated_key("other")});
    Signed tampered = sign_file(random_bytes(200000, 64), {"--key", dev_key("dev-production-1")});
    tampered.bytes[100] ^= 1;
    tampered.path = write_temp(tampered.bytes);
    Signed broken = good; // an envelope whose first byte is no known tag
    broken.bytes[static_cast<size_t>(broken.env_offset)] ^= 0xFF;
    broken.path = write_temp(broken.bytes);

    const Bytes hash = random_bytes(64, 65);
    Bytes other_hash = hash;
    other_hash[0] ^= 1;
    const std::string signed_by_p1 = base64_signature(hash, dev_key("dev-production-1"));
    const std::string signed_by_other = base64_signature(hash, generated_key("other"));

    std::vector<Call> calls;
    for (const Signed *image : std::initializer_list<const Signed *>{&good, &second, &foreign, &tampered, &broken}) {
        for (Call::Kind kind : {Call::File, Call::Buffer, Call::Buflist}) calls.push_back({kind, image});
    }
    calls.push_back({Call::Hash, nullptr, &hash, &signed_by_p1});
    calls.push_back({Call::Hash, nullptr, &other_hash, &signed_by_p1});
    calls.push_back({Call::Hash, nullptr, &hash, &signed_by_other});

    // What each call gives on one thread; the mix must hold successes and several failures.
    std::vector<cs_status> expected;
    std::vector<Bytes> expected_digest(calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) expected.push_back(run(calls[i], &expected_digest[i]));
    EXPECT_EQ(expected[0], 0u);
    EXPECT_EQ(expected_digest[1], good.digest);
    EXPECT_EQ(expected[3 * 2], 19u);   // foreign key
    EXPECT_EQ(expected[3 * 3], 19u);   // tampered payload
    EXPECT_NE(expected[3 * 4], 0u);    // broken envelope
    EXPECT_NE(expected[3 * 4], 19u);
    EXPECT_EQ(expected[15], 0u);       // signed hash
    EXPECT_EQ(expected[16], 19u);      // another hash
    EXPECT_NE(expected[17], 0u);       // another key

    init_all_globals();
    constexpr int kThreads = 16;
    constexpr int kRounds = 3;
    std::atomic<int> mismatches{0};
    std::atomic<int> self_test_failures{0};
    std::atomic<bool> start{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(static_cast<uint32_t>(t));
            std::vector<std::size_t> order(calls.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
            while (!start.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                std::shuffle(order.begin(), order.end(), rng);
                for (std::size_t i : order) {
                    Bytes digest;
                    const cs_status status = run(calls[i], &digest);
                    if (status != expected[i] || digest != expected_digest[i]) ++mismatches;
                }
                // Two threads also run the RSA self-test, which resets the counters and writes
                // the test key while the others verify.
                if (t < 2 && cs_self_test_rsa2048(0) != 0) ++self_test_failures;
            }
        });
    }
    start = true;
    for (std::thread &thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(self_test_failures.load(), 0);
    EXPECT_EQ(RsaLibCountBigNumInUse, 0);
    EXPECT_EQ(MaxBigNumInUse, 6); // the peak of one 2048-bit verification: never two at once
    EXPECT_EQ(cs_host_open_storage_handles(), 0);
}

} // namespace
} // namespace vt
