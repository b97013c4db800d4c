// Windows has its own wizard window and no terminal user interface: these say
// that there is no terminal, so the shared code builds and behaves sensibly.
#include "platform/terminal.h"

namespace sp::platform {

bool IsTerminal(StdStream) {
    return false;
}

File OpenControllingTerminal() {
    return File();
}

LineRead ReadTerminalLine(const File&, std::string* line) {
    line->clear();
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

struct InterruptCatcher::Saved {};

InterruptCatcher::InterruptCatcher() {}

InterruptCatcher::~InterruptCatcher() = default;

bool TakeInterrupt() {
    return false;
}

}  // namespace sp::platform
