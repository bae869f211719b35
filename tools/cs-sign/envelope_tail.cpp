// SPDX-License-Identifier: Apache-2.0
#include "envelope_tail.hpp"

#include "envelope.hpp"

#include <algorithm>
#include <array>

namespace cssign {
namespace {

constexpr uint64_t kMaxEnvelope = 64 * 1024;

// Tag 1 of length 2 and a version, tag 2 of length 4: the prefix before the header length.
bool envelope_prefix(std::span<const uint8_t> at) {
    constexpr std::array<uint8_t, 8> prefix = {1, 0, 2, 0, 1, 2, 0, 4}; // at [3]: the major version
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (i != 3 && at[i] != prefix[i]) return false;
    }
    return at[3] == 1 || at[3] == 129;
}

} // namespace

std::optional<uint64_t> trailing_envelope(const InputFile &file) {
    const uint64_t size = file.size();
    if (size < kEnvPrefixSize) return std::nullopt;
    const uint64_t length = std::min<uint64_t>(size, kMaxEnvelope + kEnvPrefixSize);
    Bytes tail(static_cast<size_t>(length));
    file.read_at(size - length, tail);
    const std::span<const uint8_t> bytes(tail);
    for (size_t start = 0; start + kEnvPrefixSize <= bytes.size(); ++start) {
        const std::span<const uint8_t> at = bytes.subspan(start);
        if (!envelope_prefix(at)) continue;
        const uint64_t header = get_be32(at.subspan(8, 4));
        if (kEnvPrefixSize + header == at.size()) return size - at.size();
    }
    return std::nullopt;
}

} // namespace cssign
