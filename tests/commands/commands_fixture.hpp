// SPDX-License-Identifier: Apache-2.0
// Fixtures of the operator command tests: running programs (cs-sign above all), the demo device
// root, and package images laid out byte by byte.
#pragma once

#include "support/process.hpp"
#include "support/test_support.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cmdtest {

using Bytes = std::vector<std::uint8_t>;

using cstest::RunResult;
using cstest::run_shell;
using cstest::run_target;
using cstest::shell_quote;

// Runs program with args, as a user would (without a shell, so nothing is quoted).
inline RunResult run(const std::string &program, const std::vector<std::string> &args) {
    return cstest::run_program(program, args);
}

using cstest::cs_sign_path;
inline std::string dev_key(const std::string &name) { return CODESIGN_SOURCE_DIR "/keys/dev/" + name + ".pem"; }

// Runs cs-sign and returns its standard output; a failure throws with its error text.
inline std::string cs_sign(const std::vector<std::string> &args) { return cstest::cs_sign_checked(args); }

// A package signed by dev-production-1 as the file verification hashes it (header TLV 12, the
// first 56 bytes as zeros), written to path.
inline void signed_package(const std::string &path, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args = {"sign-package", "--out", path, "--key", dev_key("dev-production-1")};
    args.insert(args.end(), extra.begin(), extra.end());
    cs_sign(args);
}

// A device root holding a copy of a committed demo device (examples/device or device-ldwm).
class DemoDevice : public cstest::DeviceRoot {
public:
    explicit DemoDevice(const std::string &example = "device") {
        std::filesystem::copy(CODESIGN_SOURCE_DIR "/examples/" + example, path(),
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
    }
    [[nodiscard]] std::string at(const std::string &relative) const { return path() + "/" + relative; }
    [[nodiscard]] std::string text(const std::string &relative) const { return cstest::read_text(at(relative)); }
};

inline void put_be32(Bytes &bytes, std::size_t offset, std::uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i) bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

struct HeaderTlv {
    std::uint32_t type;
    std::uint32_t length; // the length field as written
    Bytes value;          // the bytes written after it (may differ from length on purpose)
};

// An image: header length at offset 64, the TLVs from offset 144 (each followed by filler to a
// multiple of 4), zero-filled up to `size` when that is larger.
inline Bytes image(std::uint32_t header_length, const std::vector<HeaderTlv> &tlvs, std::size_t size = 0) {
    Bytes bytes(144, 0);
    put_be32(bytes, 64, header_length);
    for (const HeaderTlv &tlv : tlvs) {
        const std::size_t at = bytes.size();
        put_be32(bytes, at, tlv.type);
        put_be32(bytes, at + 4, tlv.length);
        bytes.insert(bytes.end(), tlv.value.begin(), tlv.value.end());
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
    if (bytes.size() < size) bytes.resize(size, 0);
    return bytes;
}

} // namespace cmdtest
