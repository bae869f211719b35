// SPDX-License-Identifier: Apache-2.0
#include "progress.hpp"

#include "errors.hpp"

#include <cstdio>
#include <unistd.h>

namespace cssign {

namespace {

// Keeps a one-line bar on standard error up to date, redrawing it in place with a carriage return.
// advance() adds up the bytes and asks the clock whether draw() may run. drawn_ marks a line still
// open, which finish() or else the destructor ends.
constexpr auto kQuietPeriod = std::chrono::seconds(1);
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

std::string mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

} // namespace

ProgressMode parse_progress_mode(const std::string &text) {
    if (text == "auto") return ProgressMode::Auto;
    if (text == "always") return ProgressMode::Always;
    if (text == "never") return ProgressMode::Never;
    throw UsageError("--progress: expected auto, always or never, got '" + text + "'");
}

Progress::Progress(ProgressMode mode, std::string label, uint64_t total)
    : enabled_(mode == ProgressMode::Always || (mode == ProgressMode::Auto && ::isatty(STDERR_FILENO) == 1)),
      label_(std::move(label)), total_(total), start_(std::chrono::steady_clock::now()) {
    // Moves the start back by the whole quiet period, so the first advance() draws at once.
    if (mode == ProgressMode::Always) start_ -= kQuietPeriod;
}

Progress::~Progress() {
    if (drawn_) std::fputc('\n', stderr); // an interrupted bar still ends its line
}

void Progress::advance(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // last_draw_ means nothing until a bar was drawn, so drawn_ is tested before the interval.
    if (now - start_ < kQuietPeriod || (drawn_ && now - last_draw_ < kRedrawInterval)) return;
    last_draw_ = now;
    draw();
}

void Progress::finish() {
    if (!drawn_) return;
    done_ = total_;
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
    // Keeps the destructor from writing a second line break.
    drawn_ = false;
}

void Progress::draw() {
    // Clamped because a percent above 100 would make kBarWidth - filled negative, and its cast to
    // size_t huge.
    const uint64_t done = done_ < total_ ? done_ : total_;
    const int percent = total_ == 0 ? 100 : static_cast<int>(done * 100 / total_);
    // Rounds down: 50 of 60 bytes is 83 percent, which fills 83 * 30 / 100 = 24 cells.
    const int filled = percent * kBarWidth / 100;
    const std::string bar = std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(kBarWidth - filled), '-');
    std::fprintf(stderr, "\r%s [%s] %3d%% %s of %s", label_.c_str(), bar.c_str(), percent, mebibytes(done).c_str(),
                 mebibytes(total_).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace cssign
