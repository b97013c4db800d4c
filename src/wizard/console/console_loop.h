// The installer on a terminal: start-up, then the message loop, which turns the
// user's answers into the events of the page flow (page_flow.h).
//
// The loop handles, in this order: a Ctrl-C caught as a signal (the window's
// close command), a close request (it passes ConfirmClose or the loop goes on),
// the run's timer (the progress page is shown, then the run goes in key mode),
// and otherwise the page: it is printed with its choices and one answer is
// read. The end of input counts as the window's close command, so that a
// wizard without a terminal ends after the exit prompt has taken its first
// button (Yes).
#pragma once

#include <string>

#include "session/session.h"
#include "wizard/console/console_io.h"
#include "wizard/console/console_view.h"

namespace sp {

// The whole program on `io` with the package appended to `program_file`: the
// window start handler (a silent run included), then the message loop. Returns
// the exit code.
int RunConsoleInstaller(ConsoleIo& io, const std::string& program_file);

// The message loop, until a close request passes ConfirmClose. REQUIRES: `view`
// is the session's view and attached to it.
void RunMessageLoop(Session& session, ConsoleView& view);

}  // namespace sp
