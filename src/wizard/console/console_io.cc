#include "wizard/console/console_io.h"

#include <cstdio>

namespace sp {

namespace {

void WriteAll(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

TerminalIo::TerminalIo()
    : terminal_(platform::OpenControllingTerminal()),
      output_is_terminal_(platform::IsTerminal(platform::StdStream::kOutput)) {}

TerminalIo::~TerminalIo() {
    key_mode_.reset();
}

void TerminalIo::Write(std::string_view text) {
    WriteAll(stdout, text);
}

void TerminalIo::WriteError(std::string_view text) {
    // What the pages wrote must come first.
    std::fflush(stdout);
    WriteAll(stderr, text);
}

int TerminalIo::Columns() const {
    return platform::TerminalColumns(platform::StdStream::kOutput, 80);
}

platform::LineRead TerminalIo::ReadLine(std::string* line) {
    return platform::ReadTerminalLine(terminal_, line);
}

void TerminalIo::SetKeyMode(bool on) {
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

}  // namespace sp
