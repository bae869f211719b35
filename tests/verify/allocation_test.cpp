// SPDX-License-Identifier: Apache-2.0
// Running out of memory at each allocation of a verification in turn: every entry point and
// signed-hash verification return a failure status (nothing is reported as verified) until no
// allocation fails, and the sanitizer build sees nothing leak.
#include "verify_fixtures.hpp"

#include "common/alloc.hpp"
#include "common/status_codes.hpp"

#include <functional>
#include <set>

namespace vt {
namespace {

class VerifyAllocation : public VerifyTest {};

// Fails allocation 1, 2, ... of run() until a run makes fewer allocations than the one asked
// to fail; that run must succeed, every earlier one fail with a status of allowed.
void fail_each_allocation(const std::function<cs_status()> &run, const std::set<cs_status> &allowed) {
    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, 500u) << "no run without a failed allocation";
        cs::test::fail_allocation(n);
        const cs_status status = run();
        const bool reached = cs::test::allocations() >= n;
        cs::test::fail_allocation(0);
        if (!reached) {
            EXPECT_EQ(status, cs::status::kOk) << "with every allocation available";
            EXPECT_GT(n, 3u);
            return;
        }
        EXPECT_TRUE(allowed.count(status) == 1) << "allocation " << n << " failed: status " << status;
    }
}

TEST_F(VerifyAllocation, EntryPoints) {
    Device device;
    // One key in the primary storage and none readable in the backup: an allocation that fails
    // while the primary storage is walked ends with the backup fetch's status.
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&production_1()}));
    device.remove_storage(CS_KEY_STORAGE_BACKUP);
    const Signed single = sign_file(random_bytes(70000, 61), {"--key", dev_key("dev-production-1")});
    const Signed dual = sign_file(random_bytes(900, 62), {"--key", dev_key("dev-production-2"), "--second-key",
                                                          dev_key("dev-production-1")});
    const std::set<cs_status> out_of_memory{2, 17, 57};
    for (const Signed *s : {&single, &dual}) {
        for (Entry entry : kAllEntries) {
            SCOPED_TRACE(entry_name(entry));
            fail_each_allocation([&] { return verify(entry, *s, 1, 0, 1).status; }, out_of_memory);
        }
    }
}

TEST_F(VerifyAllocation, RolloverAndSpecialImages) {
    Device device;
    device.remove_storage(CS_KEY_STORAGE_BACKUP);
    const Signed rollover = sign_file(random_bytes(100, 63), {"--key", dev_key("dev-rollover"), "--key-type",
                                                              "rollover"});
    // A rollover image's walk over the revocation storage reports its own status.
    fail_each_allocation([&] { return verify(Entry::Buffer, rollover).status; }, {2, 17, 57});
    // A special image outside a boot scenario, with its notice and the verifier hook.
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&special_record()}));
    const Signed special = sign_file(random_bytes(100, 64), {"--key", dev_key("dev-special"), "--key-type",
                                                             "special"});
    for (Entry entry : kAllEntries) {
        SCOPED_TRACE(entry_name(entry));
        fail_each_allocation([&] { return verify(entry, special, 1, CS_OP_VERIFIER).status; }, {2, 17, 57});
    }
}

TEST_F(VerifyAllocation, SignedHash) {
    Device device;
    // Only the matching key: a record that fails for want of memory leaves no other to match.
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&production_2()}));
    device.remove_storage(CS_KEY_STORAGE_BACKUP);
    const Bytes hash = random_bytes(64, 65);
    std::string signature = cs_sign({"sign-hash", "--key", dev_key("dev-production-2"), "--hash", hex_of(hash)});
    while (!signature.empty() && signature.back() == '\n') signature.pop_back();
    // 37: the rollover key for a record's key signature could not be fetched.
    fail_each_allocation(
        [&] {
            cstest::StdoutCapture quiet;
            return code_sign_verify_hash_signature(signature.c_str(), hash.data(), 1, nullptr, 0);
        },
        {2, 17, 37, 57});
}

} // namespace
} // namespace vt
