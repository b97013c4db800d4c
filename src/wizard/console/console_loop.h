// The installer on a terminal: start-up, then the message loop, which turns the
// user's answers into the events of the page flow (page_flow.h).
//
// The loop handles, in this order: a Ctrl-C caught as a signal (the window's
// close command), a close request (it passes ConfirmClose or the loop goes on),
// the run's timer (the progress page is shown, then the run goes in key mode),
// and otherwise the page: it is printed (a screenful at a time; once per visit,
// after which only what changed), then its choices, and one answer is read. The
// folder page takes the folder at its prompt. The end of input counts as the
// window's close command.
//
// A wizard needs somebody to answer it: without a terminal it says so in one line
// on standard error and ends (kNoTerminal) before anything is changed.
#pragma once

#include <string>

#include "session/session.h"
#include "wizard/console/console_io.h"
#include "wizard/console/console_view.h"

namespace sp {

// The line on standard error of a wizard started without a terminal.
constexpr char kNoTerminalText[] =
    "this update shows its pages on a terminal, and there is none: nothing was changed.";

// The whole program on `io` with the package appended to `program_file`: the
// window start handler (a silent run included), then the message loop. Returns
// the exit code, ExitCodeFor the session's outcome.
int RunConsoleInstaller(ConsoleIo& io, const std::string& program_file);

// The message loop, until a close request passes ConfirmClose. REQUIRES: `view`
// is the session's view and attached to it.
void RunMessageLoop(Session& session, ConsoleView& view);

}  // namespace sp
