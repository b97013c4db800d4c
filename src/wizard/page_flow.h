// Module MainForm, the part that is the same on every window: the page flow of
// the wizard, its buttons, the close handler, folder browsing and the links. The
// Win32 window and the console call these from their events.
#pragma once

#include "session/session.h"

namespace sp {

// The title line of the folder chooser.
constexpr char kChooseFolderTitle[] = "Please select folder";

// Lays out the window for CurrentPage. Page 5 checks the folder first and, when
// it is good, starts the run's timer.
void ShowPage(Session& session);

void OnNext(Session& session);
void OnBack(Session& session);
void OnAgree(Session& session);
void OnNotAgree(Session& session);
// Cancel: asks the window to close (the close handler asks for confirmation).
void OnCancel(Session& session);
// Abort during the run raises a stop request; after the run it closes.
void OnAbortOrClose(Session& session);
// Shows the details log in place of its button.
void OnDetails(Session& session);
// The run timer's tick: the timer goes off, the update runs and finishes, and
// the exit code is set from its outcome.
void OnRunTick(Session& session);

// The silent modes' start: checks the folder (when it is missing: a box, or in
// SilentMode 2 an unattended notice and a line of the log, then exit code 1 and
// EndNow), hides the window, runs and finishes the update, sets the exit code,
// shows the one result box of SilentMode 1 and asks the window to close.
void RunSilent(Session& session);

// The close handler. Unless the run has finished it asks MsgExitPromt; No refuses
// the close (false). A close confirmed while the run is going stops the run as
// Abort would and refuses the close for now: the window closes once the run has
// finished. Otherwise the package is released, the log file written (when asked
// for) and the close goes ahead (true).
bool ConfirmClose(Session& session);

// A close that nobody is asked about: the system ends the program (SIGTERM or
// SIGHUP, the end of the Windows session). A run stops as on a confirmed close
// (and rolls back); the window closes once it has finished, or at once.
void CloseWithoutAsking(Session& session);

// The folder chooser behind the Browse button: opens on TargetFolder and puts the
// chosen folder into the folder edit.
void BrowseForFolder(Session& session);
void OpenWebLink(Session& session);
void OpenMailLink(Session& session);

}  // namespace sp
