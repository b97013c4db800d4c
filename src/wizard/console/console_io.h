// What the console user interface writes to and reads from: the real terminal,
// or a script in tests. A person at the installer sees everything on the
// controlling terminal (/dev/tty), whatever the standard streams are connected
// to, and every answer comes from there. Without a terminal the screen goes to
// standard output and message boxes to standard error. Notices for whoever ran
// the installer (nothing to answer) always go to standard error.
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

    // Writes to the screen (pages, log, progress line), at once.
    virtual void Write(std::string_view text) = 0;
    // Writes a message box, at once: where it is answered (the terminal), or to
    // standard error when there is none.
    virtual void WriteBox(std::string_view text) = 0;
    // Writes to standard error, at once.
    virtual void WriteNotice(std::string_view text) = 0;
    // True when there is a terminal to read answers from.
    virtual bool HasTerminal() const = 0;
    // True when the screen is a terminal, so a line can be redrawn in place.
    virtual bool OutputIsTerminal() const = 0;
    // The size of the screen in columns and rows.
    virtual int Columns() const = 0;
    virtual int Rows() const = 0;
    // Waits for one line typed on the terminal; kEnd at once when there is none.
    virtual platform::LineRead ReadLine(std::string* line) = 0;
    // Waits for one key typed on the terminal, taken as it is typed (no Enter,
    // no echo; Ctrl-C arrives as the byte 3); kEnd at once when there is none.
    virtual platform::LineRead ReadKey(int* key) = 0;
    // Switches the terminal to delivering single keys without waiting and
    // without echo (for the run and the pager), or back to lines.
    virtual void SetKeyMode(bool on) = 0;
    // The next key typed in key mode, or -1 when none is waiting.
    virtual int PollKey() = 0;
    // True once for every Ctrl-C that arrived as a signal.
    virtual bool TakeInterrupt() = 0;
    // True once for every request of the system to end the program (SIGTERM,
    // SIGHUP).
    virtual bool TakeTermination() = 0;
    // True once after the program went on from a stop (Ctrl-Z, fg): what was on
    // the screen is to be drawn again. The key mode is set again first.
    virtual bool TakeContinued() = 0;
};

// The real terminal: /dev/tty, or standard output and error without it. While
// it lives Ctrl-C is caught (see platform::InterruptCatcher); key mode is left,
// and the terminal put back as it was, when it goes.
class TerminalIo : public ConsoleIo {
  public:
    TerminalIo();
    ~TerminalIo() override;
    TerminalIo(const TerminalIo&) = delete;
    TerminalIo& operator=(const TerminalIo&) = delete;

    void Write(std::string_view text) override;
    void WriteBox(std::string_view text) override;
    void WriteNotice(std::string_view text) override;
    bool HasTerminal() const override { return terminal_.IsOpen(); }
    bool OutputIsTerminal() const override { return terminal_.IsOpen(); }
    int Columns() const override;
    int Rows() const override;
    platform::LineRead ReadLine(std::string* line) override;
    platform::LineRead ReadKey(int* key) override;
    void SetKeyMode(bool on) override;
    int PollKey() override;
    bool TakeInterrupt() override;
    bool TakeTermination() override;
    bool TakeContinued() override;

  private:
    platform::InterruptCatcher catcher_;
    platform::File terminal_;
    std::optional<platform::KeyByKeyMode> key_mode_;
};

}  // namespace sp
