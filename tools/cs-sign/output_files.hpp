// SPDX-License-Identifier: Apache-2.0
// The files whose loss costs dearly: keys, key records and key storages. A command that makes one
// never replaces a file that is already there unless told so (--force): a production key written
// over by a new one leaves everything signed with the old key failing on the device.
#pragma once

#include "cli.hpp"
#include "files.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cssign {

// The option that lets a command replace its existing output files.
OptionDef force_option(std::string_view outputs);

// Refuses (Failure of kind "exists") when something lies at `path` and `force` is not set;
// checked before the work starts, so that nothing is made in vain.
void refuse_existing_output(const std::string &path, bool force);

// Files made together (a private key and its public key): each is written in full beside its
// target first, and only once all are complete do they take their places, with the signals that
// end the process held, so that a failure leaves every target as it was. Without `force` each
// goes only where nothing lies, also when something appeared there meanwhile (that file stays
// as it was and those this set had put in place are removed).
class OutputSet {
public:
    explicit OutputSet(bool force) : force_(force) {}
    // `mode` less the umask, or as it is with `exact_mode`; a file replaced keeps its own mode
    // unless `exact_mode`.
    void add(const std::string &path, std::span<const uint8_t> bytes, unsigned mode = 0644, bool exact_mode = false);
    void add_text(const std::string &path, std::string_view text, unsigned mode = 0644, bool exact_mode = false);
    void commit();

private:
    bool force_;
    std::vector<std::unique_ptr<OutputFile>> files_;
    std::vector<std::string> paths_;
};

// Writes the whole file as a set of one.
void write_output_file(const std::string &path, std::span<const uint8_t> bytes, bool force, unsigned mode = 0644,
                       bool exact_mode = false);
void write_output_text(const std::string &path, std::string_view text, bool force, unsigned mode = 0644,
                       bool exact_mode = false);

} // namespace cssign
