// SPDX-License-Identifier: Apache-2.0
// Whether a file already ends in a signature envelope, as sign-file leaves a file it appends one
// to: signing it again would add a second envelope after the first.
#pragma once

#include "files.hpp"

#include <cstdint>
#include <optional>

namespace cssign {

// Where the envelope that ends `file` begins, or nothing. An envelope ends the file when the
// file's last bytes start with an envelope's fixed prefix (a version TLV of 1.1, or 129.1 for an
// LDWM envelope, then the header length TLV) whose header length H makes its 12 + H bytes end
// exactly at the end of the file. Only the last 64 KiB + 12 bytes are read: no envelope is longer.
std::optional<uint64_t> trailing_envelope(const InputFile &file);

} // namespace cssign
