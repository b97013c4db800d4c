// The file operations of an update run. Each works on one package entry or one
// list line, reports by its result code, and never shows anything itself: the
// walkers log, ask and count (walkers.h).
#pragma once

#include <string>

#include "engine/walkers.h"
#include "platform/platform.h"

namespace sp {

// ---- Backup and restore --------------------------------------------------------

// The full path of the run's backup folder.
std::string BackupRoot(const RunContext& session);

// Chooses a fresh name "wz<hex>.tmp" for the backup folder inside the target
// folder (the folder itself comes into being with the first copy). False, and
// BackupFolder left empty, when no name can be had.
bool ChooseBackupFolder(RunContext& session);

// Copies the file that an "update/" entry will patch into the backup folder.
Result BackupEntryFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo& info,
                       const std::string& name, UpdatePhase phase);

// Copies a file that the run will delete (a line of DeleteFiles) into the backup
// folder; a file already gone is a skip.
Result BackupListedFile(RunContext& session, UpdatePackage& package, const std::string& line);

// Copies `source` to `copy` with its attributes and records the copy. A missing
// source gives Result::kOldFileNotExist when it must exist, else the skip
// Result::kNothingToBackUp; a folder or copy that cannot be made gives
// Result::kNewFileWrite.
Result CopyToBackup(RunContext& session, UpdatePackage& package, const std::string& source,
                    const std::string& copy, bool must_exist);

// Creates the folder `path` with every missing parent, outermost first, and
// appends each folder it really created to `created`. False when one cannot be
// created.
bool ForceFoldersRecorded(const std::string& path, StringList* created);

// Copies a backup copy (a full path under the backup folder) back to its place in
// the target folder. Result::kNewFileWrite when the copy fails.
Result RestoreFile(RunContext& session, UpdatePackage& package, const std::string& item);

// Walks the backup copies back into place, the last made first.
void RestoreFiles(RunContext& session, UpdatePackage& package);

// Deletes the backup copies and the backup folders, inner folders first. Does
// nothing when no backup folder was chosen.
void DeleteBackups(RunContext& session, UpdatePackage& package);

// Undoes a stopped run according to CurrentPhase (after a run that went to its
// end, CurrentPhase is set to PhaseBackingUp: only the backup is deleted). New
// files still waiting for their names are removed first. The journal is then
// marked complete (`installed`: the update is in place) and the backup deleted,
// but only when every restore succeeded and the journal could be completed;
// otherwise the backup is kept and the log says where.
void Rollback(RunContext& session, UpdatePackage& package, bool installed);

// Marks the journal complete, then keeps the backup folder as
// KeepBackupFolder does. Does nothing when no backup folder was chosen.
void KeepBackup(RunContext& session);

// Keeps the backup folder `root` (its journal complete) under `backup_path`
// (KeptBackupPath: inside the target folder or a full path, its missing folders
// made): moved there, and logged. When the path is neither, names something
// that exists, or the move fails, the backup stays under its temporary name and
// the log says where and why. The journal is removed once the folder is where
// it stays. A backup that holds no other file is removed instead: no empty
// folder appears.
void KeepBackupFolder(RunContext& session, const std::string& root, const std::string& backup_path);

// ---- Patching, adding, deleting ------------------------------------------------

// Verifies an installed file against an "update/" entry's patch and, in
// PhasePatching, writes the rebuilt file with the entry's time and attributes.
Result PatchOneFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo& info,
                    const std::string& name, UpdatePhase phase);

// The entry's last-write time in UTC: its extended timestamp when it has one
// (the same in every time zone), else its MS-DOS date and time read as local
// time. Shows the notices "asdsd" and "sdfdf" when a conversion of the latter
// fails, and then returns false: the file's times are then left as they are.
bool EntryTimeToFileTime(RunContext& session, const unzip::EntryInfo& info,
                         platform::FileTime* out);

// Writes an "add/" entry into the target folder, creating and recording missing
// folders, and records the file. A file it replaces is backed up first; a write
// that fails half-way removes its file and puts a replaced file back.
Result AddFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo& info,
               const std::string& name, UpdatePhase phase);

// A line of CreateDirs: the folder is made, with the folders it needs, and
// recorded; one that is there already is done.
Result CreateListedFolder(RunContext& session, UpdatePackage& package, const std::string& line);
// A line of CreateFiles: an empty file of that name, added like an "add/" entry.
Result CreateListedFile(RunContext& session, UpdatePackage& package, const std::string& line);

// A line of DeleteFiles: the file is deleted (read-only files too).
Result DeleteListedFile(RunContext& session, UpdatePackage& package, const std::string& line);
// A line of DeleteDirs: the folder is removed when it is empty.
Result RemoveListedFolder(RunContext& session, UpdatePackage& package, const std::string& line);
// A full path of a backup copy or added file: deleted.
Result DeleteBackupFile(RunContext& session, UpdatePackage& package, const std::string& path);
// A full path of a backup folder or created folder: removed when empty.
Result RemoveBackupFolder(RunContext& session, UpdatePackage& package, const std::string& path);

// ---- Version check -------------------------------------------------------------

// A digest line of OldFiles or NewFiles: the file's SHA-1 must be the line's.
Result CheckListedFile(RunContext& session, UpdatePackage& package, const std::string& line);

enum class VersionCheck {
    kProceed,           // the old version is installed
    kAlreadyInstalled,  // the new version is installed: the run ends as completed
    kStopped,           // unknown version, or a stop confirmed during the check
};

// Checks the installed version by the digests of OldFiles, then NewFiles.
VersionCheck RunVersionCheck(RunContext& session, UpdatePackage& package);

}  // namespace sp
