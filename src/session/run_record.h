// The run record: what an update run has done and where it stands. The engine
// is its only writer and the rollback reads nothing else; the window is told of
// each change (reporter.h) and never asked back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package/list_file.h"
#include "platform/platform.h"

namespace sp {

// Why a run refused the target folder before it changed anything.
enum class Refusal : uint8_t {
    kNone,
    kAnotherRun,      // another run holds the folder's lock
    kNotChangeable,   // this user may not change the folder, or it is protected
    kUnknownVersion,  // the version check found neither the old nor the new version
};

// The update phases; each selects a log header and an item label.
enum UpdatePhase : uint8_t {
    PhaseChecking = 0,
    PhaseBackingUp = 1,
    PhaseSimulating = 2,
    PhasePatching = 3,
    PhaseAdding = 4,
    PhaseDeletingFiles = 5,
    PhaseDeletingFolders = 6,
    PhaseRestoring = 7,
};

// A new file of the target folder, written under its temporary name and not yet
// renamed over its name (engine/replace.h).
struct PendingFile {
    std::string path;  // the name it will have
    bool added = false;
    uint32_t external_attributes = 0;
    uint16_t version_made_by = 0;
};

struct RunRecord {
    // The phase the run is in; a rollback undoes what the phases up to it did.
    UpdatePhase CurrentPhase = PhaseChecking;
    // The name (not path) of the backup folder inside TargetFolder; empty until
    // the run has chosen one (a run ended by the version check never does).
    std::string BackupFolder;

    // The progress bar: items done, out of the items the run expects.
    int32_t ProgressPosition = 0;
    int32_t ProgressMax = 0;

    // The whole text of the details log, as appended; patch.log is written from it.
    std::string LogText;

    // A failure of an item was ignored and the run went on.
    bool ErrorsOccurred = false;
    // A change could not be undone during a rollback (a copy not put back, an
    // added file not removed): the backup stays, and the run says so.
    bool RestoreFailed = false;
    // The rollback is undoing the run's changes: a failure then never ends a walk.
    bool Undoing = false;
    // The run was refused the target folder before it changed anything, and
    // why: it has nothing to roll back, and its log never goes into that folder.
    Refusal Refused = Refusal::kNone;
    // The run was allowed to change the target folder: it passed the lock and the
    // version check and began its journal there, or found the new version there.
    // Only then may its log be written into that folder (engine/details_log.h).
    bool FolderAccepted = false;
    // Why a stopped run stopped, in one line (the failed item with its path, the
    // version found, another run, a folder that cannot be changed); what a run
    // that nobody watches reports on its end.
    std::string StopCause;

    // What the run changed, in the order it did: full paths of the backup copies,
    // the folders made inside the backup folder, the files written by the adding
    // phase, and the folders made in the target folder.
    StringList BackedUpFiles;
    StringList BackupSubfolders;
    StringList AddedFiles;
    StringList CreatedFolders;
    // The folders of the package's list that the run removed, for a rollback to
    // make again.
    StringList RemovedFolders;

    // Backup copies made since the journal last recorded copies (engine/journal.h).
    StringList UnjournaledBackups;
    // New files written and waiting for their names.
    std::vector<PendingFile> Pending;
    // The journal is written in the backup folder.
    bool JournalStarted = false;
    // A dry run only (`selfpatch verify`, engine/recovery.h): the files whose
    // content the recovery of an interrupted run would change, by full path, with
    // the copy that holds that content now, or empty for a file it removes. The
    // version check and the patches read through it; a real run leaves it empty.
    std::map<std::string, std::string> ContentAfterRecovery;
    // The run's lock on the target folder, from its start to the end of its finish.
    platform::FolderLock Lock;
};

}  // namespace sp
