// SPDX-License-Identifier: Apache-2.0
// Byte strings: a big-endian writer for building the signed formats, hexadecimal text, the
// BYTES argument syntax and whole-file reads and writes.
#pragma once

#include "tools/common/hex.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cssign {

using Bytes = std::vector<uint8_t>;

// Appends big-endian integers and byte strings; offsets are positions in the buffer built so far.
class ByteWriter {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void append(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void fill(size_t count, uint8_t value) { bytes_.insert(bytes_.end(), count, value); }
    void patch_u16(size_t offset, uint16_t v);
    void patch_u32(size_t offset, uint32_t v);
    [[nodiscard]] size_t size() const { return bytes_.size(); }
    [[nodiscard]] const Bytes &bytes() const { return bytes_; }
    Bytes take() { return std::move(bytes_); }

private:
    Bytes bytes_;
};

void put_be32(std::span<uint8_t> out, uint32_t v);
uint32_t get_be32(std::span<const uint8_t> in);
uint16_t get_be16(std::span<const uint8_t> in);

using cstool::to_hex;
// Hexadecimal digits (whitespace and ':' between bytes are ignored; an optional 0x prefix).
Bytes from_hex(std::string_view text, std::string_view what);

// A BYTES argument: "hex:DIGITS", "@FILE" (the file's bytes), or the text itself.
Bytes parse_bytes_arg(std::string_view text);
// A HEX argument: hexadecimal digits, or "@FILE" holding raw bytes.
Bytes parse_hex_arg(std::string_view text, std::string_view what);

// The whole of a regular file of at most `max_size` bytes.
inline constexpr uint64_t kMaxArgumentFile = 64u << 20;
Bytes read_file(const std::string &path, uint64_t max_size = kMaxArgumentFile);
// Writes the whole file: a new file renamed over the target once complete; it keeps the mode of
// the file it replaces, and `mode` (less the umask) applies to a new one; `exact_mode` gives
// the file exactly `mode` whatever it replaces (private keys).
void write_file(const std::string &path, std::span<const uint8_t> bytes, unsigned mode = 0644, bool exact_mode = false);
void write_text_file(const std::string &path, std::string_view text, unsigned mode = 0644, bool exact_mode = false);

} // namespace cssign
