// The progress bar of long commands: one line on standard error, redrawn in
// place, shown only when standard error is a terminal and the user did not ask
// for quiet. The line never runs past the terminal's width. Safe to update from
// one thread while another waits.
//
// A job made of stages (a build: every file compared and compressed) tells the
// bar its whole size first (SetTotal) and each stage's share of it, so that the
// bar and its percentage show the whole job; without a total each stage shows
// on its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "diff/progress_fn.h"

namespace sp::vendor {

class ProgressBar {
  public:
    // Draws only when `enabled` (see ShouldShowProgress).
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool enabled() const { return enabled_; }

    // The size of the whole job, in units of the caller's choice (bytes).
    void SetTotal(uint64_t units);
    // Starts a new stage with its label (e.g. "Comparing app.exe") that covers
    // `units` of the total; the stage before counts as done.
    void Stage(const std::string& label, uint64_t units = 0);
    // Redraws with `done` out of `total` of the current stage, at most ten times
    // a second.
    void Update(uint64_t done, uint64_t total);
    // A callback that updates this bar; an empty one when the bar is disabled.
    ProgressFn Callback();
    // Removes the line, so that what follows starts on a clean line.
    void Clear();

  private:
    void Draw(uint64_t done, uint64_t total);

    bool enabled_;
    int drawn_width_ = 0;  // columns of the line on the screen, 0 when none
    std::string label_;
    uint64_t total_ = 0, stage_start_ = 0, stage_units_ = 0;
    int last_permille_ = -1;
    std::chrono::steady_clock::time_point last_draw_{};
    std::mutex mutex_;
};

// True when a progress bar should be shown: standard error is a terminal and
// `quiet` is not set.
bool ShouldShowProgress(bool quiet);

// The text of the bar's line for `label` at `permille` (0..1000), at most
// `columns` - 1 columns wide, so that the terminal never wraps it: the label's
// end (a long one loses its start, never inside a UTF-8 character), a bar as
// wide as there is room for, and the percentage.
std::string ProgressLine(const std::string& label, int permille, int columns);

// The columns that `text` takes on a terminal (UTF-8 characters count one each).
int TextColumns(const std::string& text);

}  // namespace sp::vendor
