// Windows has its own wizard window and no terminal user interface: apart from
// telling whether a stream is a console (for the vendor tool's progress bar),
// these say that there is no terminal, so the shared code builds and behaves
// sensibly.
#include <io.h>

#include "platform/terminal.h"

namespace sp::platform {

bool IsTerminal(StdStream stream) {
    const int fd = stream == StdStream::kInput ? 0 : stream == StdStream::kOutput ? 1 : 2;
    return _isatty(fd) != 0;
}

File OpenControllingTerminal() {
    return File();
}

void WriteTerminal(const File&, std::string_view) {}

LineRead ReadTerminalLine(const File&, std::string* line) {
    line->clear();
    return LineRead::kEnd;
}

LineRead ReadTerminalKey(const File&, int* key) {
    *key = -1;
    return LineRead::kEnd;
}

int PollTerminalKey(const File&) {
    return -1;
}

struct KeyByKeyMode::Saved {};

KeyByKeyMode::KeyByKeyMode(const File&) {}

KeyByKeyMode::~KeyByKeyMode() = default;

int TerminalColumns(StdStream, int fallback) {
    return fallback;
}

int TerminalColumns(const File&, int fallback) {
    return fallback;
}

int TerminalRows(const File&, int fallback) {
    return fallback;
}

struct InterruptCatcher::Saved {};

InterruptCatcher::InterruptCatcher() {}

InterruptCatcher::~InterruptCatcher() = default;

bool TakeInterrupt() {
    return false;
}

bool TakeTermination() {
    return false;
}

bool TakeContinued() {
    return false;
}

}  // namespace sp::platform
