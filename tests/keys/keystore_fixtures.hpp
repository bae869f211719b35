// SPDX-License-Identifier: Apache-2.0
// Key storage fixtures made with cs-sign from the development keys, and the OpenSSL view of
// those keys, for the key storage and key check tests.
#pragma once

#include <codesign/codesign.h>
#include <codesign/host.h>

#include "common/alloc.hpp"
#include "keys/key_record_builder.hpp"
#include "keys/keystore_openssl.hpp"
#include "support/process.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace keytest {

inline std::string dev_key(const std::string &name) { return CODESIGN_SOURCE_DIR "/keys/dev/" + name + ".pem"; }

// Runs `cs-sign key-record ARGS --out FILE` and returns the record it wrote. Records are
// deterministic (PKCS #1 v1.5 signatures), so each distinct command runs once per process.
inline Bytes cs_sign_key_record(const std::vector<std::string> &args) {
    static std::map<std::vector<std::string>, Bytes> cache;
    if (const auto hit = cache.find(args); hit != cache.end()) return hit->second;
    const cstest::TempDir dir;
    const std::string out = dir.file("record");
    std::vector<std::string> command{"key-record"};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"--out", out});
    cstest::cs_sign_checked(command);
    return cache.emplace(args, cstest::read_file(out)).first->second;
}

// A version-1 record of a development key; production, special and rollover-type records other
// than the rollover key's own are signed by the development rollover key unless told otherwise.
struct DevRecord {
    std::string key = "dev-production-1";
    std::string type = "production";
    std::string product = "CODESIGN TEST KEY";
    std::string version = "A";
    std::optional<std::string> signer = "dev-rollover";
    std::vector<std::string> extra = {};
};

inline Bytes dev_record(const DevRecord &r) {
    std::vector<std::string> args{"--format", "v1",       "--key",     dev_key(r.key), "--type",
                                  r.type,     "--product", r.product, "--version",    r.version};
    if (r.signer) {
        args.insert(args.end(), {"--sign-with", dev_key(*r.signer)});
    }
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    return cs_sign_key_record(args);
}

// The development rollover key's own record: key type 3, unsigned.
inline Bytes dev_rollover_record() {
    return dev_record({.key = "dev-rollover", .type = "rollover", .product = "CODESIGN DEV ROLLOVER", .signer = {}});
}

// A version-2 record of a development key (the Sorrel source's format).
inline Bytes dev_record_v2(const std::string &key, const std::string &type, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--format", "v2", "--key", dev_key(key), "--type", type, "--key-id", "7",
                                  "--product", "CODESIGN DEV SORREL"};
    args.insert(args.end(), extra.begin(), extra.end());
    return cs_sign_key_record(args);
}

inline std::string storage_file(uint32_t type) { return "platform/keystore/" + std::to_string(type); }

// A device root with no test controls; every test must leave no storage handle open.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        cs_host_reset_controls();
        cs::test::fail_allocation(0);
    }
    void TearDown() override {
        EXPECT_EQ(0, cs_host_open_storage_handles());
        cs_host_reset_controls();
        cs::test::fail_allocation(0);
    }
    cstest::DeviceRoot root_;
};

// Releases a key storage buffer handed out by a getter.
struct FreeBuffer {
    void operator()(uint8_t *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeBuffer>;

} // namespace keytest
