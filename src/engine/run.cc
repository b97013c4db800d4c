#include "engine/run.h"

#include "engine/details_log.h"
#include "engine/journal.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/recovery.h"
#include "engine/replace.h"
#include "engine/walkers.h"
#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

int32_t Count(const StringList& list) {
    return static_cast<int32_t>(list.size());
}

// The phases that change the target folder, up to the first walk that does not
// complete.
Walk WalkPhases(RunContext& session, UpdatePackage& package) {
    RunRecord& run = session.run;

    run.CurrentPhase = PhaseBackingUp;
    ShowStatus(session, Msg::StatusBackingupFiles);
    Walk walk = WalkEntries(session, package, kUpdatePrefix, PhaseBackingUp, BackupEntryFile);
    if (walk != Walk::kCompleted) return walk;
    walk = WalkList(session, package, package.DeleteFiles(), PhaseBackingUp, BackupListedFile,
                    ItemPath::kRelative);
    if (walk != Walk::kCompleted) return walk;
    // No original changes before its copy is on disk and in the journal.
    if (!JournalNewBackups(session)) {
        LogFailure(session, ResultTexts(Result::kNewFileWrite, JournalPath(session)).result);
        return Walk::kFailed;
    }

    if (session.settings.SimulatePatch) {
        run.CurrentPhase = PhaseSimulating;
        ShowStatus(session, Msg::StatusSimulatingFiles);
        SetProgress(session, run.ProgressPosition, run.ProgressMax + package.UpdateCount());
        walk = WalkEntries(session, package, kUpdatePrefix, PhaseSimulating, PatchOneFile);
        if (walk != Walk::kCompleted) return walk;
    }

    run.CurrentPhase = PhasePatching;
    ShowStatus(session, Msg::StatusPatchingFiles);
    walk = WalkEntries(session, package, kUpdatePrefix, PhasePatching, PatchOneFile);
    if (walk == Walk::kCompleted) walk = CommitPending(session, PhasePatching);
    if (walk != Walk::kCompleted) return walk;

    run.CurrentPhase = PhaseAdding;
    ShowStatus(session, Msg::StatusAddingFiles);
    walk = WalkEntries(session, package, kAddPrefix, PhaseAdding, AddFile);
    // The empty folders and files that no entry carries join the phase's batch.
    if (walk == Walk::kCompleted)
        walk = WalkList(session, package, package.CreateDirs(), PhaseAdding, CreateListedFolder,
                        ItemPath::kRelative);
    if (walk == Walk::kCompleted)
        walk = WalkList(session, package, package.CreateFiles(), PhaseAdding, CreateListedFile,
                        ItemPath::kRelative);
    if (walk == Walk::kCompleted) walk = CommitPending(session, PhaseAdding);
    if (walk != Walk::kCompleted) return walk;

    run.CurrentPhase = PhaseDeletingFiles;
    ShowStatus(session, Msg::StatusDeletingFiles);
    walk = WalkList(session, package, package.DeleteFiles(), PhaseDeletingFiles, DeleteListedFile,
                    ItemPath::kRelative);
    if (walk != Walk::kCompleted) return walk;

    ShowStatus(session, Msg::StatusDeletingFolders);
    return WalkList(session, package, package.DeleteDirs(), PhaseDeletingFolders,
                    RemoveListedFolder, ItemPath::kRelative);
}

}  // namespace

RunOutcome RunUpdate(RunContext& session) {
    const SessionSettings& s = session.settings;
    UpdatePackage& package = *session.Package;
    RunRecord& run = session.run;

    WriteLogHeader(session);
    SetProgress(session, run.ProgressPosition,
                2 * package.UpdateCount() + package.AddCount() + Count(package.CreateDirs()) +
                    Count(package.CreateFiles()) + 2 * Count(package.DeleteFiles()) +
                    Count(package.DeleteDirs()));
    run.ErrorsOccurred = false;

    // One run per folder: a second installer started on it changes nothing.
    if (!platform::LockFolder(s.TargetFolder, &run.Lock)) {
        run.Refused = Refusal::kAnotherRun;
        AppendLog(session, "\r\n" + Message(Msg::LogAlreadyRunning));
        const std::string text = FormatText(Message(Msg::MsgAlreadyRunning), {s.ProductName});
        SetStopCause(session, s.TargetFolder + ": " + text);
        if (s.SilentMode != 2) session.reporter.Ask(text, Question::kError);
        return RunOutcome::kStopped;
    }
    // A folder that this user may not change (Program Files, a folder of another
    // user, a protected folder) is refused before anything changes, recovery
    // included, with the reason, instead of failing at every file.
    const platform::PlaceProblem place = platform::CheckPlace(s.TargetFolder, s.TargetFolder);
    const bool protected_folder = place == platform::PlaceProblem::kProtected;
    if (protected_folder || place == platform::PlaceProblem::kNoPermission ||
        !platform::MayChangeFolder(s.TargetFolder)) {
        run.Refused = Refusal::kNotChangeable;
        const Msg text = protected_folder ? Msg::MsgFolderNotWritable : Msg::MsgFolderNeedsRights;
        const std::string why = FormatText(Message(text), {s.TargetFolder});
        AppendLog(session, "\r\n" + why + "\r\n");
        SetStopCause(session, why);
        if (s.SilentMode != 2) session.reporter.Ask(why, Question::kError);
        return RunOutcome::kStopped;
    }
    if (!RecoverInterruptedRuns(session)) return RunOutcome::kStopped;

    if (s.SmartVersionCheck) {
        switch (RunVersionCheck(session, package)) {
            case VersionCheck::kProceed:
                break;
            case VersionCheck::kAlreadyInstalled:
                run.FolderAccepted = true;
                return RunOutcome::kCompleted;
            case VersionCheck::kStopped:
                return RunOutcome::kStopped;
        }
    }

    ChooseBackupFolder(session);
    run.CurrentPhase = PhaseBackingUp;  // a stop from here on removes the backup folder
    if (!StartJournal(session, package)) {
        const std::string root = JoinPath(s.TargetFolder, run.BackupFolder);
        const std::string text = FormatText(Message(Msg::LogJournalFailed), {root});
        AppendLog(session, "\r\n" + text);
        SetStopCause(session, text);
        return RunOutcome::kStopped;
    }
    run.FolderAccepted = true;
    if (WalkPhases(session, package) != Walk::kCompleted) return RunOutcome::kStopped;
    session.reporter.ShowStatus(std::string());
    return run.ErrorsOccurred ? RunOutcome::kCompletedWithErrors : RunOutcome::kCompleted;
}

std::string NotInstalledText(const RunContext& session) {
    if (!session.run.RestoreFailed) return Message(Msg::MsgFinishedNotInstalled);
    const std::string copies = JoinPath(session.settings.TargetFolder, session.run.BackupFolder);
    return FormatText(Message(Msg::MsgRestoreIncomplete), {copies});
}

void RunApplication(RunContext& session) {
    const SessionSettings& s = session.settings;
    if (s.Run.empty()) return;
    const std::string application = s.TargetFolder + platform::kSeparator + s.Run;
    const std::string starting = FormatText(Message(Msg::LogRunApplication), {application});
    AppendLog(session, starting);
    // The update stays installed; the log says why the program did not start,
    // on the start's line as an item's result unless the text ended that line.
    std::string reason;
    if (platform::StartProgram(application, s.TargetFolder, &reason)) return;
    if (starting.empty() || starting.back() != '\n') AppendLog(session, " ");
    LogFailure(session, reason);
}

RunOutcome FinishRun(RunContext& session, RunOutcome outcome) {
    const SessionSettings& s = session.settings;
    Reporter& reporter = session.reporter;
    UpdatePackage& package = *session.Package;
    session.state.Finishing = true;

    std::string final_text, title, subtitle;
    if (outcome == RunOutcome::kStopped) {
        // A run refused the folder (another run held it, this user may not
        // change it, or the version check did not find the old version there)
        // changed nothing: nothing to roll back.
        if (session.run.Refused == Refusal::kNone) {
            reporter.ShowTitles(
                Message(Msg::TitleRestoring),
                FormatText(Message(Msg::TitleRestoringSmall), {s.ProductName, s.OldVersion}));
            reporter.LetMessagesThrough();
            session.state.StopRequested = false;
            AppendLog(session, "\r\n\r\n*** Performing rollback ***\r\n");
            Rollback(session, package, false);
        }
        if (session.run.RestoreFailed) {
            // Nothing may claim that the files were put back: say where they are.
            const std::string copies = JoinPath(s.TargetFolder, session.run.BackupFolder);
            final_text = "\r\n\r\n" + FormatText(Message(Msg::LogRestoreIncomplete), {copies});
            title = Message(Msg::TitleRestoreIncomplete);
            subtitle = FormatText(Message(Msg::TitleRestoreIncompleteSmall), {copies});
        } else {
            // A refused run said why it changed nothing and rolled nothing back:
            // nothing may say that files were put back.
            if (session.run.Refused == Refusal::kNone)
                final_text = "\r\n\r\n" + Message(Msg::LogAborted);
            title = Message(Msg::TitleAborted);
            subtitle = FormatText(Message(Msg::TitleAbortedSmall), {s.ProductName, s.OldVersion});
        }
    } else {
        if (outcome == RunOutcome::kCompleted) {
            final_text = "\r\n" + Message(Msg::LogFinishedOK);
            title = Message(Msg::TitleCompleted);
            subtitle = FormatText(Message(Msg::TitleCompletedSmall), {s.ProductName, s.NewVersion});
            RunApplication(session);
        } else {
            final_text = "\r\n\r\n" + Message(Msg::LogFinishedWithErrors) + "\r\n";
            title = Message(Msg::TitleFailed);
            subtitle = Message(Msg::TitleFailedSmall);
        }
        if (!s.BackupPathGiven) {
            session.run.CurrentPhase = PhaseBackingUp;
            Rollback(session, package, true);
        } else {
            KeepBackup(session);
        }
    }
    AppendLog(session, final_text);
    reporter.ShowTitles(title, subtitle);
    ShowStatus(session, Msg::StatusFinished);
    SetProgress(session, session.run.ProgressMax, session.run.ProgressMax);
    session.run.Lock.Release();
    session.state.Finishing = false;
    session.state.RunFinished = true;
    if (outcome == RunOutcome::kCompleted && session.run.ErrorsOccurred)
        return RunOutcome::kCompletedWithErrors;
    return outcome;
}

}  // namespace sp
