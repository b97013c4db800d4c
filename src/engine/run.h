// The update run from its start to its finish, and the silent modes' entry.
#pragma once

#include "program/global_vars.h"

namespace sp {

// One update of the target folder: the log header, the progress range, the
// version check (when asked for), the backup folder, then the phases backup,
// simulation (when asked for), patching, adding, deleting files, deleting
// folders, stopping at the first walk that fails. The outcome is left in
// StopRequested and ErrorsOccurred.
void RunUpdate(Session& session);

// Ends a run: rolls back a stopped one, or deletes or keeps the backup and, after
// a clean completion, starts the application; sets the final titles and
// RunFinished.
void FinishRun(Session& session);

// Starts TargetFolder/Run, when Run is set, and logs it.
void RunApplication(Session& session);

// The silent modes: checks the folder (a box and exit code 1 when it is missing),
// hides the window, runs and finishes the update, sets the exit code, shows the
// one result box of SilentMode 1 and asks the window to close.
void RunSilent(Session& session);

}  // namespace sp
