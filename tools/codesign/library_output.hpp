// SPDX-License-Identifier: Apache-2.0
// Where the library's report text goes while a command runs: straight to standard output, or,
// when standard output carries the JSON result, captured and passed on to standard error.
#pragma once

#include <string>

namespace cstool {

class LibraryOutput {
public:
    enum class Mode {
        pass,    // standard output as it is
        capture, // into a private temporary file; finish() hands it over
        discard, // to /dev/null
    };
    explicit LibraryOutput(Mode mode);
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput &) = delete;
    LibraryOutput &operator=(const LibraryOutput &) = delete;

    // Gives standard output back. A captured text is copied to standard error and returned (its
    // first kMaxKept bytes; `cut` tells whether there was more).
    std::string finish(bool *cut = nullptr);

    static constexpr std::size_t kMaxKept = 1u << 20;

private:
    Mode mode_;
    int saved_ = -1;   // the original standard output
    int target_ = -1;  // where descriptor 1 points meanwhile
};

// Capture in JSON mode, pass otherwise.
inline LibraryOutput::Mode output_mode(bool json) {
    return json ? LibraryOutput::Mode::capture : LibraryOutput::Mode::pass;
}

} // namespace cstool
