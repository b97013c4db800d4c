// The window on a terminal. It keeps the page model last rendered, the pages'
// content and the details log for the page rendering of console_pages.h, and
// does at once what a window does at once:
//
//   - A message box writes its caption, its text (broken to the screen's width)
//     and a prompt of its buttons ("[A]bort [R]etry [I]gnore (Enter = Abort)",
//     "[Y]es [N]o (Enter = Yes)", "[O]K (Enter = OK)") where it is answered (the
//     terminal; standard error without one) and reads one line: its first letter
//     chooses, an empty line or the end of input the first button; anything
//     else says which letters work and asks again. With no terminal every box
//     takes its first button without waiting. In SilentMode 2 nobody is asked:
//     the box goes to standard error and takes its first button.
//   - While the progress page is shown, the log is printed as it grows (CR LF
//     as "\n") under the status line, and on a terminal a progress bar with the
//     status and the key that aborts is redrawn in place below the last complete
//     log line.
//   - Letting messages through during the run reads the keys typed meanwhile: "a"
//     or Ctrl-C presses Abort (when the model shows and enables it); a Ctrl-C
//     that arrived as a signal is the window's close command (in SilentMode 2 a
//     close that nobody is asked about).
//   - A hidden window (the silent modes) prints no page and no log.
//   - An unattended notice goes to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"
#include "session/view.h"
#include "wizard/console/console_io.h"

namespace sp {

class ConsoleView : public View {
  public:
    explicit ConsoleView(ConsoleIo& io);

    // The session whose page flow the keys of the run reach. REQUIRES: set
    // before the run starts; the session outlives the view's use.
    void Attach(Session* session) { session_ = session; }
    ConsoleIo& io() { return io_; }

    // ---- What the message loop and the pages ask ----
    const PageModel& model() const { return model_; }
    const PageContent& content() const { return content_; }
    const std::string& caption() const { return caption_; }
    bool hidden() const { return hidden_; }
    // The details log: every text appended, as it was appended.
    const std::string& log() const { return log_; }
    // True once for every Ctrl-C caught as a signal (also while a box waited).
    bool TakeInterrupt();
    // True once for every SIGTERM or SIGHUP (also one that answered a box).
    bool TakeTermination();
    // True once for every close request posted since the last call.
    bool TakeCloseRequest();
    // True (once) when the run's timer has been switched on; it is then off.
    bool TakeRunTimer();
    // The progress display of the run: from Begin, log text and progress are
    // printed (and keys read in key mode); End leaves the bar and key mode, and
    // ends an unfinished log line.
    void BeginRunDisplay();
    void EndRunDisplay();

    // ---- View ----
    void SetContent(const PageContent& content) override;
    void Render(const PageModel& model) override;
    void Hide() override { hidden_ = true; }
    void PostClose() override { ++close_requests_; }
    void SetRunTimer(bool on) override { run_timer_ = on; }
    void BeginLog() override {}
    void AppendLogText(const std::string& text) override;
    Answer ShowBox(const std::string& text, Question question) override;
    void ShowUnattendedNotice(const std::string& text) override;
    void ProcessMessages() override;
    void ProcessOneMessage() override;
    // No chooser: the folder page's prompt takes the folder (console_loop.h).
    bool ChooseFolder(const std::string&, const std::string&, std::string*) override {
        return false;
    }

  private:
    void HandleWaitingInput(bool all);
    void PressAbort();
    bool Unattended() const;
    void PrintLog(const std::string& text);
    std::string BrokenBetweenWords(const std::string& shown);
    void EraseBar();
    void ShowProgress();
    std::string BarLine() const;

    ConsoleIo& io_;
    Session* session_ = nullptr;

    PageModel model_;
    PageContent content_;
    std::string caption_ = kInitialCaption;
    std::string log_;
    bool hidden_ = false;
    bool run_timer_ = false;
    int close_requests_ = 0;
    bool interrupt_pending_ = false;    // a Ctrl-C came while a box waited
    bool termination_pending_ = false;  // a termination answered a box

    // The progress display.
    bool run_display_ = false;
    bool key_mode_ = false;      // the terminal gives keys, read between items
    bool at_line_start_ = true;  // the printed log ends with a line end
    bool pending_cr_ = false;    // the printed log ended with a CR not yet shown
    size_t log_column_ = 0;      // the columns of the printed log's last line
    bool bar_shown_ = false;     // the bar is the last, unfinished line
    std::string shown_bar_;      // what it showed
    std::string shown_status_;   // the status last printed as a line (not a terminal)
};

}  // namespace sp
