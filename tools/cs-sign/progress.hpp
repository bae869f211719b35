// SPDX-License-Identifier: Apache-2.0
// A progress bar on standard error for long work: drawn only when standard error is a terminal
// and the work has taken more than a second (or always / never, as asked).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cssign {

enum class ProgressMode { Auto, Always, Never };

ProgressMode parse_progress_mode(const std::string &text);

class Progress {
public:
    Progress(ProgressMode mode, std::string label, uint64_t total);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    void advance(uint64_t bytes);
    // The work is complete: a bar that was drawn is shown full and ended with a line break.
    void finish();

private:
    void draw();

    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_{};
};

} // namespace cssign
