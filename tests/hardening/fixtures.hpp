// SPDX-License-Identifier: Apache-2.0
// Fixtures of the hardening tests: signed objects and key storages made once per process with
// cs-sign from the development keys, and a device root that holds them.
#pragma once

#include "support/test_support.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace hard {

using Bytes = std::vector<uint8_t>;

// Runs cs-sign with args; returns its standard output, throws when it fails.
std::string cs_sign(const std::vector<std::string> &args);

// A signed object, where its envelope lies in it, the signature field the hash skips (one
// field) and the digest the verifier computes.
struct Signed {
    Bytes bytes;
    int32_t env_offset = 0;
    int32_t env_size = 0;
    int32_t signature_offset = 0;
    uint16_t skip_length = 0;
    Bytes digest;
    [[nodiscard]] Bytes envelope() const;
};

// Version-1 key records signed by the development rollover key.
const Bytes &primary_storage(); // production key 1 and the special key
const Bytes &rollover_storage(); // the rollover key's own record
const Bytes &backup_storage();   // production key 2
// A storage of version-2 records, for the version-2 walk.
const Bytes &v2_storage();

const Signed &signed_image();   // 3000 bytes and the envelope appended, production key 1
const Signed &signed_package(); // header TLV 12, first 56 bytes hashed as zeros
const Signed &signed_elf();     // a small 32-bit program with the signature note
const Bytes &ldwm_envelope();

// A SHA-512 hash and its base64 signature by production key 1.
const Bytes &signed_hash();
const std::string &hash_signature();

inline constexpr const char *kPrimaryProduct = "HARDENING PRODUCTION 1";
inline constexpr const char *kPackageName = "hard_base";
inline constexpr const char *kPackageVersion = "17.3.1";

// A device: key storages 0, 1, 2 and 4 (the secondary rollover key, not supported by default), the package information file, the board subtype, the
// secure-boot hashes, entities 0, 4 and 7 of the running software and entity 0 of module 2/0,
// a boot-up record, and the signed objects under bootflash/.
class Device : public cstest::DeviceRoot {
public:
    Device();
    // Linux paths of the signed objects (under the root).
    [[nodiscard]] std::string image_path() const { return path() + "/bootflash/image.bin"; }
    [[nodiscard]] std::string package_path() const { return path() + "/bootflash/images/app.pkg"; }
    [[nodiscard]] std::string elf_path() const { return path() + "/bootflash/prog.elf"; }
    // The package in device notation.
    static constexpr const char *kPackageFile = "bootflash:images/app.pkg";
    // A virtualization manager package and its detached envelope (the signed image cut in two
    // at its envelope), made again by write_vman_files() since the commands delete them.
    [[nodiscard]] std::string vman_package_path() const { return path() + "/vman/app.pkg"; }
    [[nodiscard]] std::string vman_envelope_path() const { return path() + "/vman/app.env"; }
    void write_vman_files() const;
    [[nodiscard]] bool vman_files_exist() const;
    // The result file of the package verification command, "empty" or "missing".
    [[nodiscard]] std::string verify_result() const;
    // The boot-up record file and its content as the device started.
    [[nodiscard]] std::string bootup_record_path() const { return path() + "/tmp/csinfo"; }
    [[nodiscard]] std::string bootup_record() const;
    void reset_bootup_record() const;
};

// Number of descriptors open in this process.
int open_descriptors();

} // namespace hard
