// The terminal services of the console user interface: whether a standard stream
// is a terminal, the controlling terminal from which answers are read (a line, or
// one key without waiting), a key-by-key mode that puts the terminal back as it
// was, the width of the output, and Ctrl-C, SIGTERM and SIGHUP caught as
// requests instead of ending the program.
//
// On Windows there is no terminal user interface: every function reports that
// there is no terminal, and the two guards do nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace sp::platform {

enum class StdStream { kInput, kOutput, kError };

// True when the standard stream is connected to a terminal.
bool IsTerminal(StdStream stream);

// The controlling terminal of the process, open for reading and writing; a
// closed File when the process has none (no terminal, or a new session).
File OpenControllingTerminal();

// Writes all of `text` to `terminal`; what cannot be written (the terminal has
// gone) is dropped.
void WriteTerminal(const File& terminal, std::string_view text);

enum class LineRead {
    kLine,         // `line` holds what was typed, without its line end
    kEnd,          // end of input, an error, or no terminal: nobody can answer
    kInterrupted,  // a Ctrl-C or a termination is waiting to be taken (InterruptCatcher)
};

// The longest answer kept; the rest of a longer line is read and dropped.
constexpr size_t kMaxTerminalLine = 4096;

// Waits for one line from `terminal`. A line that ends the input without a line
// end still counts as a line when it is not empty. Returns kInterrupted at once
// while a Ctrl-C waits to be taken, so callers take it before they read again.
LineRead ReadTerminalLine(const File& terminal, std::string* line);

// Waits for one key from `terminal` (in KeyByKeyMode, else for a line's first
// byte): kLine with the byte in `key` (0..255); kEnd and kInterrupted as above.
LineRead ReadTerminalKey(const File& terminal, int* key);

// The next waiting byte of `terminal` without waiting for one: 0..255, or -1 when
// none is waiting (or the terminal cannot be read).
int PollTerminalKey(const File& terminal);

// While it lives, `terminal` delivers every key at once, without echo, and Ctrl-C
// arrives as the byte 3 instead of as a signal; keys typed before stay waiting.
// When it goes, the mode it found comes back and keys not yet read are dropped.
// Does nothing for a closed File or a file that is not a terminal.
class KeyByKeyMode {
  public:
    explicit KeyByKeyMode(const File& terminal);
    ~KeyByKeyMode();
    KeyByKeyMode(const KeyByKeyMode&) = delete;
    KeyByKeyMode& operator=(const KeyByKeyMode&) = delete;

    // True when the terminal's mode was changed (and will be put back).
    bool active() const { return saved_ != nullptr; }

  private:
    struct Saved;
    intptr_t native_ = -1;
    std::unique_ptr<Saved> saved_;
};

// The width of the terminal behind `stream` in columns, or `fallback` when it is
// not a terminal or cannot tell.
int TerminalColumns(StdStream stream, int fallback);

// The size of `terminal` in columns and rows, each `fallback` when it cannot tell.
int TerminalColumns(const File& terminal, int fallback);
int TerminalRows(const File& terminal, int fallback);

// While it lives, Ctrl-C (SIGINT) no longer ends the program: it is remembered for
// TakeInterrupt() and ends a ReadTerminalLine() that is waiting. SIGTERM and
// SIGHUP (the system or the terminal ends the program) likewise, for
// TakeTermination(): the program then stops its run and rolls it back first. Writes to a
// closed pipe fail instead of ending the program. What was there before comes
// back when it goes. One at a time.
class InterruptCatcher {
  public:
    InterruptCatcher();
    ~InterruptCatcher();
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// True once for every Ctrl-C caught since the last call (several count as one).
bool TakeInterrupt();

// True once for every SIGTERM or SIGHUP caught since the last call.
bool TakeTermination();

// True once after the program went on from a stop (Ctrl-Z, then fg: SIGCONT)
// while an InterruptCatcher lived. A ReadTerminalLine() that waits then returns
// kInterrupted, so that what was on the screen can be drawn again.
bool TakeContinued();

}  // namespace sp::platform
