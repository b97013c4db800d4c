// Recovery: a run that was cut off (killed, a power failure) is undone by the
// next run from its journal, before that run checks the installed version. A
// backup folder "wz<hex>.tmp" in the target folder whose journal is not complete
// is such a run: its copies are put back, the files it may have created and its
// temporaries removed, the folders it may have created removed when empty and
// those it may have removed made again; then the journal is marked complete and
// the backup folder removed. Each step may be done twice: a recovery that is cut
// off itself is simply done again. A complete journal whose folder is still
// there (cut off during the clean-up) is only cleaned up.
#pragma once

#include <map>
#include <string>

#include "session/session.h"

namespace sp {

// Undoes and cleans up every interrupted run in the target folder, logging
// under its own heading. True when none is left; false when one could not be
// undone (its folder and journal are kept, and the log says where).
bool RecoverInterruptedRuns(RunContext& session);

// What RecoverInterruptedRuns would do to the target folder as it is now, found
// without changing anything (a dry run, `selfpatch verify`).
struct RecoveryPlan {
    StringList interrupted;  // the backup folders (full paths) of runs to undo
    // The files whose content the recovery changes, by full path: the copy it puts
    // there, or empty for a file it removes.
    std::map<std::string, std::string> content;
    int restored = 0;   // copies put back
    int removed = 0;    // files the cut run created, removed
    bool sound = true;  // false: a copy is missing, the run cannot be undone
};
RecoveryPlan PlanRecovery(const std::string& target_folder);

// Where the content that `path` (a full path in the target folder) will have
// once the recovery is done can be read now: `path` itself, the copy that the
// recovery puts there (RunRecord::ContentAfterRecovery), or empty when the
// recovery removes it.
std::string ContentAfterRecovery(const RunRecord& run, const std::string& path);

}  // namespace sp
