#include "engine/run.h"

#include "engine/operations.h"
#include "log/details_log.h"
#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"
#include "wizard/view.h"

namespace sp {

namespace {

int32_t Count(const StringList& list) { return static_cast<int32_t>(list.size()); }

void SetStatus(Session& session, Msg message) {
    session.view.SetText(Control::StatusLabel, Message(message));
}

// The phases that change the target folder; false at the first walk that fails.
bool WalkPhases(Session& session, TUnzip& package) {
    SessionSettings& s = session.settings;
    View& view = session.view;

    s.CurrentPhase = PhaseBackingUp;
    SetStatus(session, Msg::StatusBackingupFiles);
    if (!WalkEntries(session, package, kUpdatePrefix, PhaseBackingUp, BackupEntryFile)) return false;
    if (!WalkList(session, package, package.DeleteFiles(), PhaseBackingUp, BackupListedFile,
                  ItemPath::kRelative))
        return false;

    if (s.SimulatePatch) {
        s.CurrentPhase = PhaseSimulating;
        SetStatus(session, Msg::StatusSimulatingFiles);
        view.SetProgressMax(view.ProgressMax() + package.UpdateCount());
        if (!WalkEntries(session, package, kUpdatePrefix, PhaseSimulating, PatchOneFile)) return false;
    }

    s.CurrentPhase = PhasePatching;
    SetStatus(session, Msg::StatusPatchingFiles);
    if (!WalkEntries(session, package, kUpdatePrefix, PhasePatching, PatchOneFile)) return false;

    s.CurrentPhase = PhaseAdding;
    SetStatus(session, Msg::StatusAddingFiles);
    if (!WalkEntries(session, package, kAddPrefix, PhaseAdding, AddFile)) return false;

    s.CurrentPhase = PhaseDeletingFiles;
    SetStatus(session, Msg::StatusDeletingFiles);
    if (!WalkList(session, package, package.DeleteFiles(), PhaseDeletingFiles, DeleteListedFile,
                  ItemPath::kRelative))
        return false;

    SetStatus(session, Msg::StatusDeletingFolders);
    return WalkList(session, package, package.DeleteDirs(), PhaseDeletingFolders,
                    RemoveListedFolder, ItemPath::kRelative);
}

}  // namespace

void RunUpdate(Session& session) {
    SessionSettings& s = session.settings;
    View& view = session.view;
    TUnzip& package = *session.Package;

    WriteLogHeader(session);
    view.SetProgressMax(2 * package.UpdateCount() + package.AddCount() +
                        2 * Count(package.DeleteFiles()) + Count(package.DeleteDirs()));
    s.ErrorsOccurred = false;

    if (s.SmartVersionCheck && RunVersionCheck(session, package) != VersionCheck::kProceed) return;

    ChooseBackupFolder(session);
    if (WalkPhases(session, package)) view.SetText(Control::StatusLabel, std::string());
}

void RunApplication(Session& session) {
    const SessionSettings& s = session.settings;
    if (s.Run.empty()) return;
    const std::string application = s.TargetFolder + platform::kSeparator + s.Run;
    platform::StartProgram(application, s.TargetFolder);
    AppendLog(session, FormatText(Message(Msg::LogRunApplication), {application}));
}

void FinishRun(Session& session) {
    SessionSettings& s = session.settings;
    View& view = session.view;
    TUnzip& package = *session.Package;
    session.Finishing = true;

    std::string final_text, title, subtitle;
    if (s.StopRequested) {
        view.SetText(Control::TitleLabel, Message(Msg::TitleRestoring));
        view.SetText(Control::SubtitleLabel, FormatText(Message(Msg::TitleRestoringSmall),
                                                        {s.ProductName, s.OldVersion}));
        view.ProcessMessages();
        s.StopRequested = false;
        AppendLog(session, "\r\n\r\n*** Performing rollback ***\r\n");
        Rollback(session, package);
        final_text = "\r\n\r\n" + Message(Msg::LogAborted);
        title = Message(Msg::TitleAborted);
        subtitle = FormatText(Message(Msg::TitleAbortedSmall), {s.ProductName, s.OldVersion});
    } else {
        if (!s.ErrorsOccurred) {
            final_text = "\r\n" + Message(Msg::LogFinishedOK);
            title = Message(Msg::TitleCompleted);
            subtitle =
                FormatText(Message(Msg::TitleCompletedSmall), {s.ProductName, s.NewVersion});
            RunApplication(session);
        } else {
            final_text = "\r\n\r\n" + Message(Msg::LogFinishedWithErrors) + "\r\n";
            title = Message(Msg::TitleFailed);
            subtitle = Message(Msg::TitleFailedSmall);
        }
        if (!s.BackupPathGiven) {
            s.CurrentPhase = PhaseBackingUp;
            Rollback(session, package);
        } else {
            KeepBackup(session);
        }
    }
    AppendLog(session, final_text);
    view.SetText(Control::TitleLabel, title);
    view.SetText(Control::SubtitleLabel, subtitle);
    view.SetText(Control::StatusLabel, Message(Msg::StatusFinished));
    view.SetText(Control::AbortButton, Message(Msg::CaptionClose));
    view.SetProgressPosition(view.ProgressMax());
    session.Finishing = false;
    s.RunFinished = true;
}

void RunSilent(Session& session) {
    SessionSettings& s = session.settings;
    View& view = session.view;
    if (s.TargetFolder.empty()) {
        ShowMessageBox(view, Message(Msg::GetPathFailed), kMbTaskModal | kMbIconError);
        session.ExitCode = 1;
        session.EndNow = true;
        return;
    }
    if (!platform::FolderExists(s.TargetFolder)) {
        ShowMessageBox(view, FormatText(Message(Msg::PathNotExist), {s.TargetFolder}),
                       kMbTaskModal | kMbIconError);
        session.ExitCode = 1;
        session.EndNow = true;
        return;
    }
    view.Hide();
    session.RunInProgress = true;
    RunUpdate(session);
    if (s.StopRequested) session.ExitCode = 1;
    FinishRun(session);
    session.RunInProgress = false;
    if (s.SilentMode == 1) {
        if (session.ExitCode == 1)
            ShowMessageBox(view, Message(Msg::MsgFinishedNotInstalled),
                           kMbTaskModal | kMbIconError);
        else if (s.ErrorsOccurred)
            ShowMessageBox(view, Message(Msg::MsgFinishedWithErrors), kMbTaskModal | kMbIconError);
        else
            ShowMessageBox(view, Message(Msg::MsgFinishedOK), kMbTaskModal | kMbIconInformation);
    }
    view.PostClose();
}

}  // namespace sp
