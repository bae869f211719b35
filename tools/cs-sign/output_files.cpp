// SPDX-License-Identifier: Apache-2.0
#include "output_files.hpp"

#include "bytes.hpp"
#include "errors.hpp"
#include "files.hpp"

#include <sys/stat.h>

namespace cssign {
namespace {

constexpr const char *kHint = "give --force to replace it";

} // namespace

OptionDef force_option(std::string_view outputs) {
    return {"force", "", "replace " + std::string(outputs) + " when it exists (without it an existing file is left as "
                                                              "it is and the command fails)"};
}

void refuse_existing_output(const std::string &path, bool force) {
    struct stat st {};
    if (!force && ::lstat(path.c_str(), &st) == 0) {
        throw Failure("'" + path + "' exists; " + kHint + " (nothing was written)", "exists");
    }
}

void write_output_file(const std::string &path, std::span<const uint8_t> bytes, bool force, unsigned mode,
                       bool exact_mode) {
    if (force) {
        write_file(path, bytes, mode, exact_mode);
        return;
    }
    refuse_existing_output(path, force);
    OutputFile out(path, exact_mode ? static_cast<mode_t>(mode) : creation_mode(static_cast<mode_t>(mode)));
    out.append(bytes);
    out.commit_new(kHint);
}

void write_output_text(const std::string &path, std::string_view text, bool force, unsigned mode, bool exact_mode) {
    write_output_file(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), force, mode,
                      exact_mode);
}

} // namespace cssign
