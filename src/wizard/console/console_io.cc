/*
 * Implements TerminalIo on the controlling terminal opened at construction, and falls back to the
 * standard streams when it could not be opened. Every write uses the terminal when it is open.
 * Reads always pass terminal_ to the platform functions. Key mode is held as an optional guard
 * object: the terminal delivers single keys while the guard exists, and destroying the guard
 * restores the earlier mode.
 */
#include "wizard/console/console_io.h"

#include <cstdio>

namespace sp {

namespace {

constexpr int kFallbackColumns = 80;
constexpr int kFallbackRows = 24;

void WriteAll(std::FILE* stream, std::string_view text) {
    // The stream is flushed even for empty text, so whatever was written to it earlier is always
    // out when this returns.
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

TerminalIo::TerminalIo() : terminal_(platform::OpenControllingTerminal()) {}

TerminalIo::~TerminalIo() {
    // Key mode is left here, before the terminal handle closes.
    key_mode_.reset();
}

void TerminalIo::Write(std::string_view text) {
    if (terminal_.IsOpen())
        platform::WriteTerminal(terminal_, text);
    else
        WriteAll(stdout, text);
}

void TerminalIo::WriteBox(std::string_view text) {
    if (terminal_.IsOpen()) {
        platform::WriteTerminal(terminal_, text);
        return;
    }
    // What the pages wrote must come first.
    std::fflush(stdout);
    WriteAll(stderr, text);
}

void TerminalIo::WriteNotice(std::string_view text) {
    WriteAll(stderr, text);
}

int TerminalIo::Columns() const {
    // The fallback of 80 columns and 24 rows is handed to the platform for when no size can be
    // taken.
    return platform::TerminalColumns(terminal_, kFallbackColumns);
}

int TerminalIo::Rows() const {
    return platform::TerminalRows(terminal_, kFallbackRows);
}

platform::LineRead TerminalIo::ReadLine(std::string* line) {
    return platform::ReadTerminalLine(terminal_, line);
}

platform::LineRead TerminalIo::ReadKey(int* key) {
    if (key_mode_) return platform::ReadTerminalKey(terminal_, key);
    // Outside key mode, a temporary guard switches modes for this one read only, and restores line
    // mode when it goes out of scope on return.
    platform::KeyByKeyMode keys(terminal_);
    return platform::ReadTerminalKey(terminal_, key);
}

void TerminalIo::SetKeyMode(bool on) {
    // The guard is created only when none exists, so a second SetKeyMode(true) stacks nothing.
    // Without a terminal, key mode stays off and PollKey keeps returning -1.
    if (on && !key_mode_ && terminal_.IsOpen()) key_mode_.emplace(terminal_);
    if (!on) key_mode_.reset();
}

int TerminalIo::PollKey() {
    return key_mode_ ? platform::PollTerminalKey(terminal_) : -1;
}

bool TerminalIo::TakeInterrupt() {
    return platform::TakeInterrupt();
}

bool TerminalIo::TakeTermination() {
    return platform::TakeTermination();
}

bool TerminalIo::TakeContinued() {
    if (!platform::TakeContinued()) return false;
    // The shell may have put the terminal back into its own mode meanwhile.
    if (key_mode_) {
        // Resetting before emplacing lets the old guard restore its mode first; the new guard then
        // switches to key mode again from the mode the shell left.
        key_mode_.reset();
        key_mode_.emplace(terminal_);
    }
    return true;
}

}  // namespace sp
