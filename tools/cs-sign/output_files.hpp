// SPDX-License-Identifier: Apache-2.0
// The files whose loss costs dearly: keys, key records and key storages. A command that makes one
// never replaces a file that is already there unless told so (--force): a production key written
// over by a new one leaves everything signed with the old key failing on the device.
#pragma once

#include "cli.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cssign {

// The option that lets a command replace its existing output files.
OptionDef force_option(std::string_view outputs);

// Refuses (Failure of kind "exists") when something lies at `path` and `force` is not set;
// checked before the work starts, so that nothing is made in vain.
void refuse_existing_output(const std::string &path, bool force);

// Writes the whole file as write_file does; without `force` only where nothing lies at `path`,
// also when something appeared there meanwhile (that file stays as it was).
void write_output_file(const std::string &path, std::span<const uint8_t> bytes, bool force, unsigned mode = 0644,
                       bool exact_mode = false);
void write_output_text(const std::string &path, std::string_view text, bool force, unsigned mode = 0644,
                       bool exact_mode = false);

} // namespace cssign
