/*
 * Draws the progress line on standard error. ProgressLine fits the label, the bar and the
 * percentage into the terminal's width. ProgressBar scales each stage's done/total into that
 * stage's share of the whole job before drawing. Stage must come before the Updates of its stage.
 * Every public method does nothing when the bar is disabled and otherwise holds the mutex, which
 * Draw relies on.
 */
#include "build/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal.h"

namespace sp::vendor {

namespace {

constexpr int kMaxBarWidth = 30;
constexpr int kMinBarWidth = 5;
constexpr int kMinLabelWidth = 8;
constexpr int kDefaultColumns = 80;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The end of `label` that fits in `width` columns, "..." marking what was cut;
// control characters (a tab in a file name) shown as "?".
std::string LabelEnd(std::string label, int width) {
    for (char& c : label)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (TextColumns(label) <= width) return label;
    if (width <= 3) return std::string(static_cast<size_t>(std::max(width, 0)), '.');
    size_t start = label.size();
    // Walks back one whole character at a time (lead byte found by skipping continuation bytes),
    // keeping at most width - 3. For example, "abcdefghij" in 8 columns keeps 5 and gives
    // "...fghij".
    for (int kept = 0; start > 0;) {
        size_t first = start - 1;
        while (first > 0 && IsContinuationByte(label[first]))
            --first;
        if (kept + 1 > width - 3) break;
        ++kept;
        start = first;
    }
    return "..." + label.substr(start);
}

}  // namespace

int TextColumns(const std::string& text) {
    int columns = 0;
    for (char c : text)
        columns += IsContinuationByte(c) ? 0 : 1;
    return columns;
}

std::string ProgressLine(const std::string& label, int permille, int columns) {
    permille = std::clamp(permille, 0, 1000);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
    const int width = columns - 1;  // the last column would make some terminals wrap
    const int percent_width = 4;
    if (width < percent_width) return std::string();
    // " [" bar "] " between the label and the percentage.
    int bar_width = std::clamp(width / 4, kMinBarWidth, kMaxBarWidth);
    // The 4 are the blank after the label, "[" and "] ". At 80 columns: width 79, bar 19, label
    // 52, and 52 + 1 + 1 + 19 + 2 + 4 = 79.
    int label_width = width - percent_width - bar_width - 4;
    // Too little room for a readable label, so the bar takes its room, less "[" and "] ". At 20
    // columns the bar is 12 wide; below 5 the bar is dropped too, leaving only the percentage.
    if (label_width < kMinLabelWidth) {
        label_width = 0;
        bar_width = std::min(kMaxBarWidth, width - percent_width - 3);
    }
    std::string line;
    if (label_width > 0) {
        const std::string shown = LabelEnd(label, label_width);
        line = shown + std::string(static_cast<size_t>(label_width - TextColumns(shown)), ' ');
        line += " ";
    }
    if (bar_width >= kMinBarWidth) {
        const int filled = permille * bar_width / 1000;
        line += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(bar_width - filled), '.') + "] ";
    }
    return line + percent;
}

bool ShouldShowProgress(bool quiet) {
    return !quiet && platform::IsTerminal(platform::StdStream::kError);
}

void ProgressBar::SetTotal(uint64_t units) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = units;
    stage_start_ = stage_units_ = 0;
}

void ProgressBar::Stage(const std::string& label, uint64_t units) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    label_ = label;
    // The stage before counts as done by moving the start past its units, both capped by the
    // total. With a total of 100 and stages of 60 and 60, the second gets 40.
    stage_start_ = std::min(total_, stage_start_ + stage_units_);
    stage_units_ = std::min(units, total_ - stage_start_);
    // Forgets the last draw, so the new label shows on its first update whatever its percentage or
    // timing.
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
    // The lambda holds `this`, so the bar must outlive every copy of the callback.
    return [this](uint64_t done, uint64_t total) { Update(done, total); };
}

void ProgressBar::Draw(uint64_t done, uint64_t total) {
    // A stage of zero units counts as done. With total 100, start 60 and 40 units, halfway gives
    // (60000 + 40 * 500) / 100 = 800.
    const uint64_t stage_permille = total == 0 ? 1000 : std::min(done, total) * 1000 / total;
    const int permille =
        total_ == 0
            ? static_cast<int>(stage_permille)
            : static_cast<int>((stage_start_ * 1000 + stage_units_ * stage_permille) / total_);
    const auto now = std::chrono::steady_clock::now();
    // Redraws only when the permille changed, and at most once per 100 ms, except that a finished
    // stage is always drawn.
    if (permille == last_permille_ ||
        (stage_permille != 1000 && now - last_draw_ < std::chrono::milliseconds(100)))
        return;
    last_permille_ = permille;
    last_draw_ = now;
    const int columns = platform::TerminalColumns(platform::StdStream::kError, kDefaultColumns);
    const std::string line = ProgressLine(label_, permille, columns);
    // Blanks over what a longer line before left (the terminal may have narrowed).
    const int width = TextColumns(line);
    const int blanks = std::max(0, std::min(drawn_width_, columns - 1) - width);
    std::fprintf(stderr, "\r%s%*s", line.c_str(), blanks, "");
    // Reprints the line so the cursor ends right after it, not after the blanks.
    if (blanks > 0) std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    drawn_width_ = width;
}

void ProgressBar::Clear() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (drawn_width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", drawn_width_, "");
    std::fflush(stderr);
    drawn_width_ = 0;
}

}  // namespace sp::vendor
