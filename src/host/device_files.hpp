// SPDX-License-Identifier: Apache-2.0
// Reading the device's state: files and folders under the device root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cs::host {

// The device root without its trailing slashes ("/" becomes the empty text), so that joining
// it with an absolute path never doubles a slash.
std::string_view trimmed_root() noexcept;

// root + "/" + relative.
std::string under_root(std::string_view relative);

bool is_directory(const std::string &path) noexcept;

// The whole content of a regular file, or nothing when it cannot be opened or read.
std::optional<std::vector<uint8_t>> read_file(const std::string &path);

// A decimal number surrounded by optional white space, or nothing when the file is missing or
// holds anything else (or a number outside long long).
std::optional<long long> read_decimal(const std::string &path);

// A malloc'd copy of bytes (at least one byte is allocated, so success is never null), or null.
uint8_t *malloc_copy(const std::vector<uint8_t> &bytes) noexcept;

} // namespace cs::host
