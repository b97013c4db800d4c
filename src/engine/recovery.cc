#include "engine/recovery.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "engine/details_log.h"
#include "engine/journal.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/replace.h"
#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

// "wz" + hexadecimal digits + ".tmp": the names that backup folders (and the
// temporary file that reserves one) are given. Windows gives one to four digits;
// Wine gives a fifth when its counter passes FFFF, so up to eight (a 32-bit
// number) are taken: a backup left under such a name is still recovered.
bool IsBackupName(const std::string& name) {
    if (name.size() < 7 || name.size() > 14) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::string low;
    for (char c : name)
        low += lower(c);
    if (low.compare(0, 2, "wz") != 0 || low.compare(low.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = 2; i < low.size() - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(low[i]))) return false;
    return true;
}

// True when the tree under `folder` holds no file.
bool HoldsNoFile(const std::string& folder) {
    std::vector<std::string> names;
    if (!platform::ListFolder(folder, &names)) return false;
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        if (!platform::FolderExists(path) || !HoldsNoFile(path)) return false;
    }
    return true;
}

// Removes everything in `folder` but the file named `kept` (empty: none). False
// when something else stays.
bool RemoveContents(const std::string& folder, const std::string& kept) {
    std::vector<std::string> names;
    if (!platform::ListFolder(folder, &names)) return false;
    bool removed = true;
    for (const std::string& name : names) {
        if (!kept.empty() && name == kept) continue;
        const std::string path = JoinPath(folder, name);
        if (platform::FolderExists(path)) {
            removed =
                RemoveContents(path, std::string()) && platform::RemoveEmptyFolder(path) && removed;
        } else {
            platform::AllowReplacing(path);
            removed = platform::RemoveFile(path) && removed;
        }
    }
    return removed;
}

// Removes `folder` with everything in it. False when something stays.
bool RemoveTree(const std::string& folder) {
    return RemoveContents(folder, std::string()) && platform::RemoveEmptyFolder(folder);
}

// Removes a backup folder whose journal says it may go: the journal last, so
// that a folder left half removed (a kill) is still recognised as a run's.
bool RemoveBackupTree(const std::string& root) {
    return RemoveContents(root, kJournalName) && RemoveTree(root);
}

void RemoveFileIfThere(const std::string& path) {
    if (!platform::FileOrLinkExists(path)) return;
    platform::AllowReplacing(path);
    platform::RemoveFile(path);
}

// Logs one item of the recovery and whether it worked.
void LogItem(RunContext& session, Msg label, const std::string& relative, bool done) {
    AppendLog(session, Message(label) + relative + "... " +
                           (done ? Message(Msg::ErrOK)
                                 : Message(Msg::LogFailed) + ", " + Message(Msg::ErrNewFileWrite)) +
                           "\r\n");
}

// Puts the target folder back as it was before the run of `journal`.
bool UndoRun(RunContext& session, const std::string& root, const Journal& journal) {
    const std::string& target = session.settings.TargetFolder;
    StringList unrecorded;
    for (const std::string& relative : journal.removed) {
        const std::string folder = PathInTarget(target, relative, LastLink::kAsLink);
        if (!folder.empty() && !platform::FolderExists(folder))
            ForceFoldersRecorded(folder, &unrecorded);
    }
    bool undone = true;
    for (const std::string& relative : journal.backups) {
        const std::string copy = JoinPath(root, relative);
        const std::string original = PathInTarget(target, relative, LastLink::kAsLink);
        bool restored = !original.empty() && platform::FileOrLinkExists(copy);
        if (restored) {
            const std::string folder = WithoutTrailingSeparator(FolderPart(original));
            if (!platform::FolderExists(folder)) ForceFoldersRecorded(folder, &unrecorded);
            restored = ReplaceWithCopy(copy, original);
        }
        LogItem(session, Msg::LogRestoringFile, relative, restored);
        undone = undone && restored;
    }
    if (!undone) return false;
    for (const std::string& relative : journal.new_files) {
        const std::string path = PathInTarget(target, relative, LastLink::kAsLink);
        if (path.empty()) continue;
        RemoveFileIfThere(TemporaryNameOf(path));
        if (!platform::FileOrLinkExists(path)) continue;
        platform::AllowReplacing(path);
        const bool deleted = platform::RemoveFile(path);
        LogItem(session, Msg::LogDeletingFile, relative, deleted);
        if (!deleted) return false;
    }
    for (const StringList* list : {&journal.written, &journal.backups})
        for (const std::string& relative : *list)
            if (const std::string path = PathInTarget(target, relative, LastLink::kAsLink);
                !path.empty())
                RemoveFileIfThere(TemporaryNameOf(path));
    for (auto it = journal.new_folders.rbegin(); it != journal.new_folders.rend(); ++it)
        if (const std::string path = PathInTarget(target, *it, LastLink::kAsLink); !path.empty())
            platform::RemoveEmptyFolder(path);
    return true;
}

// The journals of the backup folders in `target`, in the order the recovery
// takes them, that are not complete.
std::vector<std::pair<std::string, Journal>> InterruptedJournals(const std::string& target) {
    std::vector<std::pair<std::string, Journal>> found;
    std::vector<std::string> names;
    if (!platform::ListFolder(target, &names)) return found;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string root = JoinPath(target, name);
        if (!IsBackupName(name) || !platform::FolderExists(root)) continue;
        const std::string journal_path = JoinPath(root, kJournalName);
        std::string text;
        Journal journal;
        if (platform::FileExists(journal_path) && platform::ReadWholeFile(journal_path, &text) &&
            ParseJournal(text, &journal) && !journal.complete)
            found.emplace_back(root, std::move(journal));
    }
    return found;
}

}  // namespace

RecoveryPlan PlanRecovery(const std::string& target_folder) {
    RecoveryPlan plan;
    for (const auto& [root, journal] : InterruptedJournals(target_folder)) {
        plan.interrupted.push_back(root);
        for (const std::string& relative : journal.backups) {
            const std::string copy = JoinPath(root, relative);
            const std::string original = PathInTarget(target_folder, relative, LastLink::kAsLink);
            if (original.empty() || !platform::FileOrLinkExists(copy)) {
                plan.sound = false;
                continue;
            }
            plan.content[original] = copy;
            ++plan.restored;
        }
        for (const std::string& relative : journal.new_files) {
            const std::string path = PathInTarget(target_folder, relative, LastLink::kAsLink);
            if (path.empty() || !platform::FileOrLinkExists(path)) continue;
            plan.content[path] = std::string();
            ++plan.removed;
        }
    }
    return plan;
}

std::string ContentAfterRecovery(const RunRecord& run, const std::string& path) {
    const auto& content = run.ContentAfterRecovery;
    const auto found = content.find(path);
    return found == content.end() ? path : found->second;
}

bool RecoverInterruptedRuns(RunContext& session) {
    const std::string& target = session.settings.TargetFolder;
    std::vector<std::string> names;
    if (!platform::ListFolder(target, &names)) return true;
    std::sort(names.begin(), names.end());
    bool recovered = true;
    bool undid = false;
    for (const std::string& name : names) {
        if (!IsBackupName(name)) continue;
        const std::string root = JoinPath(target, name);
        if (!platform::FolderExists(root)) {
            // The empty file that reserved a backup folder's name.
            uint64_t size = 1;
            if (platform::ListedFileSize64(root, &size) && size == 0) platform::RemoveFile(root);
            continue;
        }
        const std::string journal_path = JoinPath(root, kJournalName);
        std::string text;
        Journal journal;
        if (!platform::FileExists(journal_path) || !platform::ReadWholeFile(journal_path, &text) ||
            !ParseJournal(text, &journal)) {
            // Without a journal nothing was changed: a folder begun and left empty
            // goes; a backup kept by an earlier run (it holds files) stays.
            platform::RemoveFile(journal_path);
            if (HoldsNoFile(root)) RemoveTree(root);
            continue;
        }
        if (!journal.complete) {
            if (!undid) {
                session.reporter.ShowStatus(Message(Msg::StatusRecovering));
                AppendLog(session,
                          "\r\n" + FormatText(Message(Msg::LogRecoveryBegin), {root}) + "\r\n");
                undid = true;
            }
            if (!UndoRun(session, root, journal) ||
                !AppendToJournal(journal_path, JournalLine("undone", std::string()))) {
                const std::string text = FormatText(Message(Msg::LogRecoveryFailed), {root});
                AppendLog(session, text + "\r\n");
                SetStopCause(session, text);
                recovered = false;
                continue;
            }
            journal.installed = false;
        }
        if (journal.installed && !journal.keep.empty()) {
            // A backup that the run was to keep: kept as the run would have.
            KeepBackupFolder(session, root, journal.keep);
        } else {
            RemoveBackupTree(root);
        }
    }
    if (undid && recovered) AppendLog(session, Message(Msg::LogRecoveryDone) + "\r\n");
    return recovered;
}

}  // namespace sp
