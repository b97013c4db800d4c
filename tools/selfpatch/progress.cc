/*
 * Draws a one-line text progress bar on standard error and redraws it in place using carriage
 * returns. Stage sets a label and resets the throttling state. Update and the Callback lambda both
 * lock the mutex and call Draw. Clear blanks the line only if something was drawn, and a disabled
 * bar returns before locking.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal.h"

namespace sp::vendor {

namespace {
constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 40;
}  // namespace

bool ShouldShowProgress(bool quiet) {
    return !quiet && platform::IsTerminal(platform::StdStream::kError);
}

void ProgressBar::Stage(const std::string& label) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A label longer than 40 characters keeps its last 37 behind "...", so the line width stays
    // fixed.
    label_ =
        label.size() > kLabelWidth ? "..." + label.substr(label.size() - (kLabelWidth - 3)) : label;
    // Resetting these makes the first Update of a new stage draw at once.
    last_permille_ = -1;
    last_draw_ = {};
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Draw(done, total);
}

ProgressFn ProgressBar::Callback() {
    if (!enabled_) return {};
    // The lambda captures this, so it must not outlive the bar.
    return [this](uint64_t done, uint64_t total) { Update(done, total); };
}

void ProgressBar::Draw(uint64_t done, uint64_t total) {
    const int permille =
        total == 0 ? 1000 : static_cast<int>(std::min<uint64_t>(done, total) * 1000 / total);
    const auto now = std::chrono::steady_clock::now();
    // Unchanged values are skipped and redraws are limited to one per 100 ms, except at 1000, so
    // completion always shows.
    if (permille == last_permille_ ||
        (permille != 1000 && now - last_draw_ < std::chrono::milliseconds(100)))
        return;
    last_permille_ = permille;
    last_draw_ = now;
    char bar[kBarWidth + 1];
    // For example, 250 permille fills 250*30/1000 = 7 cells.
    const int filled = permille * kBarWidth / 1000;
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%-*s [%s] %3d%%", static_cast<int>(kLabelWidth), label_.c_str(), bar,
                 permille / 10);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Clear() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!drawn_) return;
    // 78 columns: the 40-column label, the 30-column bar, and 8 for the spaces, brackets and
    // percentage.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(kLabelWidth + kBarWidth + 8), "");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace sp::vendor
