// SPDX-License-Identifier: Apache-2.0
#include "report.hpp"

namespace cssign {

// Writes digests as hex rows of 16 bytes; a 64-byte digest breaks after bytes 16, 32, 48 and 64,
// so blanks follow its last row.
std::string hash_layout(std::span<const uint8_t> bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += to_hex(bytes.subspan(i, 1));
        if (i % 16 == 15) out += "\n" + std::string(22, ' ');
    }
    return out;
}

std::string computed_hash_line(std::span<const uint8_t> digest) {
    return "Computed Hash   SHA2: " + hash_layout(digest) + "\n";
}

} // namespace cssign
