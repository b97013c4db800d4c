// What the console user interface writes to and reads from: the real terminal,
// or a script in tests. Pages, the log and the progress line go to standard
// output; message boxes to standard error; every answer comes from the
// controlling terminal, whatever the standard streams are connected to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/terminal.h"

namespace sp {

class ConsoleIo {
  public:
    virtual ~ConsoleIo() = default;

    // Writes to standard output (pages, log, progress line), at once.
    virtual void Write(std::string_view text) = 0;
    // Writes to standard error (message boxes), at once.
    virtual void WriteError(std::string_view text) = 0;
    // True when there is a terminal to read answers from.
    virtual bool HasTerminal() const = 0;
    // True when standard output is a terminal, so a line can be redrawn in place.
    virtual bool OutputIsTerminal() const = 0;
    // The width of standard output in columns.
    virtual int Columns() const = 0;
    // Waits for one line typed on the terminal; kEnd at once when there is none.
    virtual platform::LineRead ReadLine(std::string* line) = 0;
    // Switches the terminal to delivering single keys without waiting (for the
    // run), or back to lines.
    virtual void SetKeyMode(bool on) = 0;
    // The next key typed in key mode, or -1 when none is waiting.
    virtual int PollKey() = 0;
    // True once for every Ctrl-C that arrived as a signal.
    virtual bool TakeInterrupt() = 0;
    // True once for every request of the system to end the program (SIGTERM,
    // SIGHUP).
    virtual bool TakeTermination() = 0;
};

// The real terminal: standard output and error, answers from /dev/tty. While it
// lives Ctrl-C is caught (see platform::InterruptCatcher); key mode is left, and
// the terminal put back as it was, when it goes.
class TerminalIo : public ConsoleIo {
  public:
    TerminalIo();
    ~TerminalIo() override;
    TerminalIo(const TerminalIo&) = delete;
    TerminalIo& operator=(const TerminalIo&) = delete;

    void Write(std::string_view text) override;
    void WriteError(std::string_view text) override;
    bool HasTerminal() const override { return terminal_.IsOpen(); }
    bool OutputIsTerminal() const override { return output_is_terminal_; }
    int Columns() const override;
    platform::LineRead ReadLine(std::string* line) override;
    void SetKeyMode(bool on) override;
    int PollKey() override;
    bool TakeInterrupt() override;
    bool TakeTermination() override;

  private:
    platform::InterruptCatcher catcher_;
    platform::File terminal_;
    bool output_is_terminal_ = false;
    std::optional<platform::KeyByKeyMode> key_mode_;
};

}  // namespace sp
