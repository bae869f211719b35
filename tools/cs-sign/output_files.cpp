// SPDX-License-Identifier: Apache-2.0
#include "output_files.hpp"

#include "bytes.hpp"
#include "errors.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace cssign {
namespace {

// Guards output files against being overwritten and puts a group of them in place together.
// OutputSet::add() checks the target and writes the content to a pending file, and commit() later
// moves the pending files into place in the order they were added. Without force the check happens
// twice, early in refuse_existing_output() and again at commit, because a file may appear in
// between. The write_output functions are sets with a single member.
constexpr const char *kHint = "give --force to replace it";

} // namespace

OptionDef force_option(std::string_view outputs) {
    return {"force", "", "replace " + std::string(outputs) + " when it exists (without it an existing file is left as "
                                                              "it is and the command fails)"};
}

void refuse_existing_output(const std::string &path, bool force) {
    struct stat st {};
    // lstat does not follow links, so even a symbolic link that points nowhere counts as an
    // existing file.
    if (!force && ::lstat(path.c_str(), &st) == 0) {
        throw Failure("'" + path + "' exists; " + kHint + " (nothing was written)", "exists");
    }
}

void OutputSet::add(const std::string &path, std::span<const uint8_t> bytes, unsigned mode, bool exact_mode) {
    refuse_existing_output(path, force_);
    files_.push_back(std::make_unique<OutputFile>(
        path, exact_mode ? static_cast<mode_t>(mode) : output_mode(path, static_cast<mode_t>(mode))));
    // Paths and files are appended in step, since the rollback in commit() finds the path of a
    // file by its index.
    paths_.push_back(path);
    files_.back()->append(bytes);
}

void OutputSet::add_text(const std::string &path, std::string_view text, unsigned mode, bool exact_mode) {
    add(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), mode, exact_mode);
}

void OutputSet::commit() {
    // Held until the function returns, so a signal cannot end the process between two moves or
    // halfway through the rollback.
    const HeldSignals held;
    for (size_t i = 0; i < files_.size(); ++i) {
        try {
            if (force_)
                files_[i]->commit();
            else
                files_[i]->commit_new(kHint);
        } catch (const Failure &) {
            // The new files this set put in place go; nothing lay there before them.
            if (!force_)
                for (size_t j = 0; j < i; ++j) ::unlink(paths_[j].c_str());
            // The caller gets the original failure, after the rollback.
            throw;
        }
    }
    files_.clear();
}

void write_output_file(const std::string &path, std::span<const uint8_t> bytes, bool force, unsigned mode,
                       bool exact_mode) {
    OutputSet set(force);
    set.add(path, bytes, mode, exact_mode);
    set.commit();
}

void write_output_text(const std::string &path, std::string_view text, bool force, unsigned mode, bool exact_mode) {
    write_output_file(path, std::span(reinterpret_cast<const uint8_t *>(text.data()), text.size()), force, mode,
                      exact_mode);
}

} // namespace cssign
