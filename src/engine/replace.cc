#include "engine/replace.h"

#include "engine/details_log.h"
#include "engine/journal.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "platform/platform.h"

namespace sp {

namespace {

constexpr char kTemporarySuffix[] = ".wz-new";

void RemoveTemporary(const std::string& temporary) {
    platform::AllowReplacing(temporary);
    platform::RemoveFile(temporary);
}

}  // namespace

std::string TemporaryNameOf(const std::string& path) {
    return path + kTemporarySuffix;
}

platform::File CreateTemporaryFor(const std::string& path) {
    RemoveTemporaryOf(path);
    return platform::CreateForWriting(TemporaryNameOf(path));
}

void RemoveTemporaryOf(const std::string& path) {
    const std::string temporary = TemporaryNameOf(path);
    if (platform::FileOrLinkExists(temporary)) RemoveTemporary(temporary);
}

void AddPending(RunContext& session, const std::string& final_path, bool added,
                uint32_t external_attributes, uint16_t version_made_by) {
    for (PendingFile& pending : session.run.Pending) {
        if (pending.path != final_path) continue;
        pending = {final_path, added || pending.added, external_attributes, version_made_by};
        return;
    }
    session.run.Pending.push_back({final_path, added, external_attributes, version_made_by});
}

void DiscardPending(RunContext& session) {
    for (const PendingFile& pending : session.run.Pending)
        RemoveTemporary(TemporaryNameOf(pending.path));
    session.run.Pending.clear();
}

Walk CommitPending(RunContext& session, UpdatePhase) {
    RunRecord& run = session.run;
    if (run.Pending.empty() && run.UnjournaledBackups.empty()) return Walk::kCompleted;
    const std::string& target = session.settings.TargetFolder;

    // The new content and the copies of the originals it replaces are on disk,
    // and the journal knows the copies, before any name changes.
    std::vector<std::string> written;
    for (const PendingFile& pending : run.Pending)
        written.push_back(TemporaryNameOf(pending.path));
    if (!platform::FlushFiles(written) || !JournalNewBackups(session)) {
        LogFailure(session, ResultTexts(Result::kNewFileWrite, target).result);
        DiscardPending(session);
        return Walk::kFailed;
    }

    for (size_t i = 0; i < run.Pending.size(); ++i) {
        const PendingFile pending = run.Pending[i];
        const std::string temporary = TemporaryNameOf(pending.path);
        // What the update does not mean to change stays: a replaced file's owner
        // and group, or for a new name those of its folder (before the mode: a
        // change of owner clears the set-user-ID bits); and the replaced file's
        // permission bits, which only an entry made on Unix states in full.
        const bool replaces = platform::FileOrLinkExists(pending.path);
        platform::TakeOwnerOf(replaces ? pending.path : FolderPart(pending.path), temporary);
        if (replaces && !platform::IsLink(pending.path))
            platform::SetPermissionBits(temporary, platform::PermissionBits(pending.path));
        // Set after the flush: a read-only file cannot be flushed on Windows.
        platform::SetEntryAttributes(temporary, pending.external_attributes,
                                     pending.version_made_by);
        for (bool logged = false;;) {
            if (platform::FileExists(pending.path)) platform::AllowReplacing(pending.path);
            if (platform::RenameOver(temporary, pending.path)) {
                if (pending.added) run.AddedFiles.push_back(pending.path);
                break;
            }
            // The item's own line said done: the rename is a step of its own.
            if (!logged) {
                AppendLog(session, Message(Msg::LogReplacingFile) +
                                       pending.path.substr(
                                           std::min(pending.path.size(), target.size() + 1)) +
                                       "... ");
                logged = true;
            }
            const Result why = CheckReplaceable(target, pending.path, LastLink::kAsLink);
            const ResultMessages texts =
                ResultTexts(why != Result::kOk ? why : Result::kNewFileOpen, pending.path);
            const Choice choice = AskAboutFailure(session, texts, pending.path);
            if (choice == Choice::kRetry) continue;
            if (choice == Choice::kGoOn) {
                AppendLog(session, Message(Msg::LogFailed) + ", " + texts.result + "\r\n");
                run.ErrorsOccurred = true;
                RemoveTemporary(temporary);
                break;
            }
            run.Pending.erase(run.Pending.begin(), run.Pending.begin() + static_cast<long>(i));
            DiscardPending(session);
            return Walk::kFailed;
        }
    }
    run.Pending.clear();
    return Walk::kCompleted;
}

bool ReplaceWithCopy(const std::string& source, const std::string& destination) {
    const std::string temporary = TemporaryNameOf(destination);
    if (platform::FileOrLinkExists(temporary)) RemoveTemporary(temporary);
    bool placed = platform::CopyFileOver(source, temporary) && platform::FlushFiles({temporary});
    if (placed) {
        // The copy has the source's attributes already where the system copies
        // them (on POSIX its exact mode, which the mapping could only coarsen).
        const uint32_t attributes = platform::GetAttributes(source);
        if (platform::GetAttributes(temporary) != attributes)
            platform::SetAttributes(temporary, attributes);
        if (platform::FileExists(destination)) platform::AllowReplacing(destination);
        placed = platform::RenameOver(temporary, destination);
    }
    if (!placed) RemoveTemporary(temporary);
    return placed;
}

}  // namespace sp
