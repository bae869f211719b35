// SPDX-License-Identifier: Apache-2.0
// Every byte of a signed object is covered: changing any one of them makes verification fail,
// except the 56 header bytes a package verified with CS_OP_ZERO_HEADER hashes as zeros.
#include "verify_fixtures.hpp"
#include "common/status_codes.hpp"

namespace vt {
namespace {

class ByteSweep : public VerifyTest {};

// Two changes per byte: the lowest and the highest bit.
constexpr uint8_t kFlips[] = {0x01, 0x80};

TEST_F(ByteSweep, AnyChangedByteOfASignedFileFails) {
    Device device;
    // Only the matching key, and no backup, keeps each failing verification to a few RSA checks.
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&production_1()}));
    device.remove_storage(CS_KEY_STORAGE_BACKUP);
    const Signed s = sign_file(random_bytes(24, 21), {"--key", dev_key("dev-production-1"), "--offset", "8"});
    ASSERT_EQ(verify_bytes(s.bytes, s), cs::status::kOk);
    Bytes bytes = s.bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t flip : kFlips) {
            bytes[i] ^= flip;
            EXPECT_NE(verify_bytes(bytes, s), cs::status::kOk) << "byte " << i << " ^ " << int{flip};
            bytes[i] ^= flip;
        }
    }
}

TEST_F(ByteSweep, ZeroHeaderPackageIgnoresOnlyItsFirst56Bytes) {
    Device device;
    device.set_storage(CS_KEY_STORAGE_PRIMARY, storage({&production_1()}));
    device.remove_storage(CS_KEY_STORAGE_BACKUP);
    const Signed s = sign_package(random_bytes(16, 22), {"--key", dev_key("dev-production-1")});
    ASSERT_EQ(verify_bytes(s.bytes, s, CS_OP_ZERO_HEADER), cs::status::kOk);
    // Without the zero header the package's real header bytes do not match its signature.
    Bytes zeroed = s.bytes;
    std::fill(zeroed.begin(), zeroed.begin() + 56, 0x77);
    EXPECT_NE(verify_bytes(zeroed, s), cs::status::kOk);
    Bytes bytes = s.bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t flip : kFlips) {
            bytes[i] ^= flip;
            const cs_status status = verify_bytes(bytes, s, CS_OP_ZERO_HEADER);
            if (i < 56) {
                EXPECT_EQ(status, cs::status::kOk) << "byte " << i;
            } else {
                EXPECT_NE(status, cs::status::kOk) << "byte " << i << " ^ " << int{flip};
            }
            bytes[i] ^= flip;
        }
    }
}

} // namespace
} // namespace vt
