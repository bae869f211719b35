// SPDX-License-Identifier: Apache-2.0
#include "bytes.hpp"

#include "errors.hpp"
#include "files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cssign {

void ByteWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
}

void ByteWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void ByteWriter::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
}

// Overwrites bytes already written, for a field whose value is known later. Nothing is appended,
// and at() throws when the offset lies outside the buffer.
void ByteWriter::patch_u16(size_t offset, uint16_t v) {
    bytes_.at(offset) = static_cast<uint8_t>(v >> 8);
    bytes_.at(offset + 1) = static_cast<uint8_t>(v);
}

// offset + 4 must not exceed size(): unlike at(), subspan does not promise a check.
void ByteWriter::patch_u32(size_t offset, uint32_t v) {
    put_be32(std::span<uint8_t>(bytes_).subspan(offset, 4), v);
}

void put_be32(std::span<uint8_t> out, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// `in` must hold at least 4 bytes; the ones after that are ignored.
uint32_t get_be32(std::span<const uint8_t> in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

uint16_t get_be16(std::span<const uint8_t> in) { return static_cast<uint16_t>((in[0] << 8) | in[1]); }

Bytes from_hex(std::string_view text, std::string_view what) {
    auto bytes = cstool::from_hex(text, cstool::HexSyntax::lenient);
    if (!bytes)
        throw UsageError(std::string(what) + ": '" + std::string(text.substr(0, 40)) + (text.size() > 40 ? "..." : "") +
                         "' is not hexadecimal (pairs of digits, optionally 0x first and blanks or ':' between bytes)");
    return std::move(*bytes);
}

// The prefixes win over literal text, so a value that itself starts with "hex:" or "@" has to be
// given in hexadecimal or through a file.
Bytes parse_bytes_arg(std::string_view text) {
    if (text.starts_with("hex:")) return from_hex(text.substr(4), "hex value");
    if (text.starts_with("@")) return read_file(std::string(text.substr(1)));
    return Bytes(text.begin(), text.end());
}

Bytes parse_hex_arg(std::string_view text, std::string_view what) {
    if (text.starts_with("@")) return read_file(std::string(text.substr(1)));
    return from_hex(text, what);
}

Bytes read_file(const std::string &path, uint64_t max_size) {
    InputFile file = InputFile::open(path);
    // Compared before the buffer is allocated, so the limit also bounds the memory used.
    if (file.size() > max_size)
        throw Failure("cannot read '" + path + "': it holds " + std::to_string(file.size()) + " bytes, more than the " +
                      std::to_string(max_size) + " this argument takes");
    Bytes data(static_cast<size_t>(file.size()));
    file.read_at(0, data);
    return data;
}

void write_file(const std::string &path, std::span<const uint8_t> bytes, unsigned mode, bool exact_mode) {
    OutputFile out(path, exact_mode ? static_cast<mode_t>(mode) : output_mode(path, static_cast<mode_t>(mode)));
    out.append(bytes);
    // Comes last, so an exception from append leaves the file uncommitted.
    out.commit();
}

void write_text_file(const std::string &path, std::string_view text, unsigned mode, bool exact_mode) {
    write_file(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), mode, exact_mode);
}

} // namespace cssign
