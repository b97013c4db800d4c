// The page flow of the wizard, the same on every window: it computes the page
// model (session/page_model.h) from the pages that are on, the page shown and
// the person's choices, and renders it on the view; the window's clicks and the
// console's keys come back as PageActions. Also the close handler, the run's
// start from its timer and the silent modes' start.
#pragma once

#include "session/session.h"

namespace sp {

// The title line of the folder chooser.
constexpr char kChooseFolderTitle[] = "Please select folder";

// What a person does on a page: a button, a radio button or a link.
enum class PageAction {
    kNext,
    kBack,
    kCancel,  // asks the window to close (the close handler asks for confirmation)
    kAgree,
    kNotAgree,
    kBrowse,  // the folder chooser, opened on TargetFolder
    kWebLink,
    kEmailLink,
    kAbortOrClose,  // during the run a stop request; after it the window closes
    kDetails,       // the details log in place of its button
};

// Computes the model of CurrentPage and renders it. Page 5 checks the folder
// first and, when it is good, starts the run's timer; a missing folder brings
// the folder page back (even where it is off) after a box.
void ShowPage(Session& session);

// Does what the action asks and renders what changed.
void TakeAction(Session& session, PageAction action);

// What the web or e-mail link opens: the web address, or "mailto:" and the
// e-mail address.
std::string LinkTarget(const Session& session, PageAction link);

// The folder page's field as the person has typed it; nothing is rendered (the
// field shows it already).
void SetTypedFolder(Session& session, const std::string& folder);

// The run timer's tick: the timer goes off, the update runs and finishes, and
// the program's outcome is set from the run's.
void OnRunTick(Session& session);

// The silent modes' start: checks the folder (when it is missing: a box, or in
// SilentMode 2 an unattended notice and a line of the log, then the outcome
// kNoFolder and end_now), hides the window, runs and finishes the update, sets
// the program's outcome, shows the one result box of SilentMode 1 and asks the
// window to close.
void RunSilent(Session& session);

// The close handler. Unless the run has finished it asks MsgExitPromt (not while
// the run is finishing: that is ending already); No refuses the close (false). A close confirmed
// while the run is going stops the run as Abort would and refuses the close for now: the window
// closes once the run has finished. Otherwise the package is released, the log file written (when
// asked for) and the close goes ahead (true).
bool ConfirmClose(Session& session);

// A close that nobody is asked about: the system ends the program (SIGTERM or
// SIGHUP, the end of the Windows session). A run stops as on a confirmed close
// (and rolls back); the window closes once it has finished, or at once.
void CloseWithoutAsking(Session& session);

}  // namespace sp
