// Backup and restore: every file the run will change is copied into a fresh
// folder inside the target folder first; a stopped run is undone from there.
#include <algorithm>

#include "engine/details_log.h"
#include "engine/journal.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/replace.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

constexpr char kSep = platform::kSeparator;

bool Contains(const StringList& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

void SortFolders(StringList* folders) {
    SortList(folders);
}

}  // namespace

std::string BackupRoot(const RunContext& session) {
    return session.settings.TargetFolder + kSep + session.run.BackupFolder;
}

bool ChooseBackupFolder(RunContext& session) {
    const SessionSettings& s = session.settings;
    std::string& backup_folder = session.run.BackupFolder;
    backup_folder.clear();
    // The name of a temporary file is taken, the file deleted at once; a name that
    // a folder already carries (a backup kept earlier) is never chosen.
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        std::string path;
        if (!platform::CreateUniqueTempFile(s.TargetFolder, &path)) return false;
        platform::RemoveFile(path);
        if (platform::FolderExists(path)) continue;
        const size_t cut = path.find_last_of(std::string(1, kSep) + ":");
        backup_folder = cut == std::string::npos ? path : path.substr(cut + 1);
        return true;
    }
    return false;
}

bool ForceFoldersRecorded(const std::string& given, StringList* created) {
    if (given.empty()) return false;
    std::string path = given;
    if (path.back() == kSep) path.pop_back();
    if (path.size() < 3 && kSep == '\\') return true;  // a drive such as C:
    if (path.empty()) return true;                     // the root of the file system
    if (platform::FolderExists(path)) return true;
    const std::string parent = FolderPart(path);
    if (parent == path || parent.empty()) return true;
    if (!ForceFoldersRecorded(parent, created)) return false;
    if (!platform::CreateFolder(path)) return false;
    // A new folder belongs to whoever owns the folder that holds it.
    platform::TakeOwnerOf(parent, path);
    created->push_back(path);
    return true;
}

Result CopyToBackup(RunContext& session, UpdatePackage&, const std::string& source,
                    const std::string& copy, bool must_exist) {
    if (!platform::FileOrLinkExists(source))
        return must_exist ? Result::kOldFileNotExist : Result::kNothingToBackUp;
    // Without a backup folder the copy would land on the file itself.
    RunRecord& run = session.run;
    if (run.BackupFolder.empty()) return Result::kNewFileWrite;
    // A copy must never land on the journal.
    if (copy == JoinPath(BackupRoot(session), kJournalName)) return Result::kUnsafePath;
    const std::string folder = FolderPart(copy);
    if (!platform::FolderExists(folder) && !ForceFoldersRecorded(folder, &run.BackupSubfolders))
        return Result::kNewFileWrite;
    if (platform::FileOrLinkExists(copy)) platform::AllowReplacing(copy);
    // The original is never written in place: on POSIX a second name of it is
    // as good as a copy, and costs nothing to make or to flush.
    if (!platform::LinkOrCopyFile(source, copy))
        return InUseOr(session.settings.TargetFolder, source, Result::kNewFileWrite);
    if (!Contains(run.BackedUpFiles, copy)) {
        run.BackedUpFiles.push_back(copy);
        run.UnjournaledBackups.push_back(copy);
    }
    return Result::kOk;
}

Result BackupEntryFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo&,
                       const std::string& name, UpdatePhase) {
    constexpr size_t kUpdateWord = sizeof(kUpdatePrefix) - 2;  // "update", without its "/"
    const std::string source =
        EntryPathInTarget(session.settings.TargetFolder, name, kUpdateWord, LastLink::kFollowed);
    if (source.empty()) return Result::kUnsafePath;
    const std::string copy = EntryTargetPath(BackupRoot(session), name, kUpdateWord);
    return CopyToBackup(session, package, source, copy, true);
}

Result BackupListedFile(RunContext& session, UpdatePackage& package, const std::string& line) {
    const std::string source = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    if (source.empty()) return Result::kUnsafePath;
    const std::string copy = BackupRoot(session) + kSep + line;
    return CopyToBackup(session, package, source, copy, false);
}

Result RestoreFile(RunContext& session, UpdatePackage&, const std::string& item) {
    const std::string root = BackupRoot(session);
    std::string destination = item;
    const size_t at = destination.find(root);
    if (at != std::string::npos)
        destination.replace(at, root.size(), session.settings.TargetFolder);
    if (!StaysInTarget(session.settings.TargetFolder, destination, LastLink::kAsLink))
        return Result::kUnsafePath;
    const std::string folder = FolderPart(destination);
    if (!platform::FolderExists(folder)) {
        StringList unrecorded;
        ForceFoldersRecorded(folder, &unrecorded);
    }
    if (ReplaceWithCopy(item, destination)) return Result::kOk;
    // A file that cannot be replaced (locked, immutable) may never have been
    // changed: when it is still the same as its copy, it is as it was.
    return platform::SameFile(item, destination) ? Result::kOk : Result::kNewFileWrite;
}

void RestoreFiles(RunContext& session, UpdatePackage& package) {
    ShowStatus(session, Msg::StatusRestoringFiles);
    WalkList(session, package, session.run.BackedUpFiles, PhaseRestoring, RestoreFile,
             ItemPath::kFull);
}

void DeleteBackups(RunContext& session, UpdatePackage& package) {
    RunRecord& run = session.run;
    // Without a chosen name the backup root would be the target folder itself.
    if (run.BackupFolder.empty()) return;
    // The copies are the backup's, not the application's files: their removal has
    // a heading of its own, over the files and the folders alike.
    const std::string heading = Message(Msg::LogDeletingBackupBegin);
    const std::string none;
    ShowStatus(session, Msg::StatusDeletingBackupFiles);
    WalkList(session, package, run.BackedUpFiles, PhaseDeletingFiles, DeleteBackupFile,
             ItemPath::kFull, &heading);
    // The journal goes with the copies; an empty folder left by a kill is
    // recognised by the next run.
    const std::string journal = JournalPath(session);
    if (!journal.empty()) platform::RemoveFile(journal);
    SortFolders(&run.BackupSubfolders);
    ShowStatus(session, Msg::StatusDeletingBackupFolders);
    WalkList(session, package, run.BackupSubfolders, PhaseDeletingFolders, RemoveBackupFolder,
             ItemPath::kFull, run.BackedUpFiles.empty() ? &heading : &none);
}

namespace {

void KeepBackupWhereItIs(RunContext& session) {
    AppendLog(session, "\r\n*** Backup kept in " + BackupRoot(session) + " ***\r\n");
}

// Marks the journal complete, then deletes the backup; a journal that cannot be
// completed keeps the backup, so that the next run can still undo the run.
void CompleteThenCleanUp(RunContext& session, UpdatePackage& package, bool installed) {
    if (!CompleteJournal(session, installed)) {
        KeepBackupWhereItIs(session);
        return;
    }
    DeleteBackups(session, package);
}

// Removes the files that the run added and the folders it created.
void RemoveAdded(RunContext& session, UpdatePackage& package) {
    RunRecord& run = session.run;
    WalkList(session, package, run.AddedFiles, PhaseDeletingFiles, DeleteBackupFile,
             ItemPath::kFull);
    SortFolders(&run.CreatedFolders);
    WalkList(session, package, run.CreatedFolders, PhaseDeletingFolders, RemoveBackupFolder,
             ItemPath::kFull);
}

// Undoes the run's changes (the added files, when `added`, then the restore of
// every copy), then deletes the backup only when everything was undone.
void RestoreThenCleanUp(RunContext& session, UpdatePackage& package, bool added) {
    session.run.Undoing = true;
    if (added) RemoveAdded(session, package);
    // Folders that the run removed come back, empty ones too.
    StringList unrecorded;
    for (const std::string& folder : session.run.RemovedFolders)
        if (!platform::FolderExists(folder)) ForceFoldersRecorded(folder, &unrecorded);
    RestoreFiles(session, package);
    session.run.Undoing = false;
    if (session.run.RestoreFailed) {
        KeepBackupWhereItIs(session);
        return;
    }
    CompleteThenCleanUp(session, package, false);
}

}  // namespace

void Rollback(RunContext& session, UpdatePackage& package, bool installed) {
    RunRecord& run = session.run;
    session.reporter.AllowAbort(false);
    DiscardPending(session);
    run.RestoreFailed = false;
    switch (run.CurrentPhase) {
        case PhaseBackingUp:
        case PhaseSimulating:
            CompleteThenCleanUp(session, package, installed);
            break;
        case PhasePatching:
            RestoreThenCleanUp(session, package, false);
            break;
        case PhaseAdding:
        case PhaseDeletingFiles:
            RestoreThenCleanUp(session, package, true);
            break;
        default:
            break;
    }
    session.reporter.AllowAbort(true);
}

namespace {

// True when the tree under `folder` holds no file (nor link) but one named
// `ignored` at its top.
bool HoldsNoFile(const std::string& folder, const std::string& ignored) {
    std::vector<std::string> names;
    if (!platform::ListFolder(folder, &names)) return false;
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        if (name == ignored) continue;
        if (platform::FileOrLinkExists(path) || !HoldsNoFile(path, std::string())) return false;
    }
    return true;
}

// Removes `folder` and the folders in it; they hold no file.
void RemoveEmptyTree(const std::string& folder) {
    std::vector<std::string> names;
    if (platform::ListFolder(folder, &names))
        for (const std::string& name : names)
            RemoveEmptyTree(JoinPath(folder, name));
    platform::RemoveEmptyFolder(folder);
}

}  // namespace

void KeepBackupFolder(RunContext& session, const std::string& root,
                      const std::string& backup_path) {
    const std::string& target = session.settings.TargetFolder;
    if (!platform::FolderExists(root)) return;
    const std::string kept = KeptBackupPath(target, backup_path);
    // Nothing was copied: there is nothing to keep, and no folder appears.
    if (HoldsNoFile(root, kJournalName)) {
        platform::RemoveFile(JoinPath(root, kJournalName));
        RemoveEmptyTree(root);
        AppendLog(session, "\r\n*** No file needed a backup: nothing kept in " +
                               (kept.empty() ? backup_path : kept) + " ***\r\n");
        return;
    }
    std::string reason;
    if (kept.empty()) {
        reason = "the path leads out of the folder and is not a full path";
    } else if (platform::FolderExists(kept) || platform::FileOrLinkExists(kept)) {
        reason = "it exists already";
    } else {
        // The folders that lead there are made as needed (they are the user's).
        StringList unrecorded;
        const std::string parent = WithoutTrailingSeparator(FolderPart(kept));
        if (!parent.empty() && !platform::FolderExists(parent) &&
            !ForceFoldersRecorded(parent, &unrecorded))
            reason = "its folder cannot be created";
        else if (platform::MoveFolder(root, kept, &reason)) {
            // Kept, the folder is the user's: the journal, complete, goes last, so
            // that a run cut off before the move is kept by the next one.
            platform::RemoveFile(JoinPath(kept, kJournalName));
            AppendLog(session, "\r\n*** Backup kept in " + kept + " ***\r\n");
            return;
        }
        if (reason.empty()) reason = "it cannot be moved there";
    }
    // Without its journal no later run touches the folder.
    platform::RemoveFile(JoinPath(root, kJournalName));
    AppendLog(session, "\r\n*** Backup kept in " + root + ", not in " +
                           (kept.empty() ? backup_path : kept) + ": " + reason + " ***\r\n");
}

void KeepBackup(RunContext& session) {
    const SessionSettings& s = session.settings;
    if (session.run.BackupFolder.empty()) return;
    // The journal is complete first: a run cut off before it is undone by the
    // next one; after it, the next one keeps the backup as this one would.
    if (!CompleteJournal(session, true)) return;
    KeepBackupFolder(session, BackupRoot(session), s.BackupPath);
}

}  // namespace sp
