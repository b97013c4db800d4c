// The update run from its start to its finish.
#pragma once

#include <string>

#include "session/session.h"

namespace sp {

// How a run ended, before its finish.
enum class RunOutcome {
    kCompleted,            // every item done or skipped (or the new version was there)
    kCompletedWithErrors,  // it went to its end, with failures the user ignored
    kStopped,              // the version check, a failed item or the user stopped it
};

// One update of the target folder: the log header, the progress range, the
// version check (when asked for), the backup folder, then the phases backup,
// simulation (when asked for), patching, adding, deleting files, deleting
// folders, stopping at the first walk that does not complete.
RunOutcome RunUpdate(RunContext& session);

// Ends a run of `outcome`: rolls back a stopped one, or deletes or keeps the
// backup and, after a clean completion, starts the application; sets the final
// titles, the status and the full progress, and RunFinished. Returns the outcome
// of the whole run: a completed run whose clean-up had failures that the user
// ignored counts as completed with errors.
RunOutcome FinishRun(RunContext& session, RunOutcome outcome);

// The text that tells a user of a stopped run that nothing was installed; after a
// rollback that could not undo everything, it says so and where the copies are.
std::string NotInstalledText(const RunContext& session);

// Starts TargetFolder/Run, when Run is set, and logs it; a start that failed is
// logged as failed, with the system's reason (the update stays installed).
void RunApplication(RunContext& session);

}  // namespace sp
