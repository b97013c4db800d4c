// The progress bar of long commands: one line on standard error, redrawn in
// place, shown only when standard error is a terminal and the user did not ask
// for quiet. Safe to update from one thread while another waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sp::vendor {

// Told how far the work has come: `done` out of `total` units.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

class ProgressBar {
  public:
    // Draws only when `enabled` (see ShouldShowProgress).
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    bool enabled() const { return enabled_; }

    // Starts a new stage with its label (e.g. "Comparing app.exe").
    void Stage(const std::string& label);
    // Redraws with `done` out of `total`, at most ten times a second.
    void Update(uint64_t done, uint64_t total);
    // A callback that updates this bar; an empty one when the bar is disabled.
    ProgressFn Callback();
    // Removes the line, so that what follows starts on a clean line.
    void Clear();

  private:
    void Draw(uint64_t done, uint64_t total);

    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    int last_permille_ = -1;
    std::chrono::steady_clock::time_point last_draw_{};
    std::mutex mutex_;
};

// True when a progress bar should be shown: standard error is a terminal and
// `quiet` is not set.
bool ShouldShowProgress(bool quiet);

}  // namespace sp::vendor
