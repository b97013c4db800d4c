#include "wizard/page_flow.h"

#include <algorithm>

#include "engine/paths.h"
#include "engine/run.h"
#include "log/details_log.h"
#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

const Control kPanels[] = {Control::WelcomePanel, Control::LicensePanel, Control::NotesPanel,
                           Control::FolderPanel, Control::ProgressPanel};

void ShowOnly(View& view, Control panel) {
    for (Control p : kPanels)
        view.SetVisible(p, p == panel);
}

bool AnyShown(const Session& session, int from, int to) {
    for (int page = std::max<int>(from, PageWelcome); page <= to && page <= PageProgress; ++page)
        if (session.PageShown[page]) return true;
    return false;
}

// Page 5: the folder is checked, then the run is started from the timer.
void EnterProgressPage(Session& session) {
    View& view = session.view;
    SessionSettings& s = session.settings;
    const std::string folder = WithoutTrailingSeparator(view.Text(Control::FolderEdit));
    view.SetText(Control::FolderEdit, folder);
    s.TargetFolder = folder;
    if (!platform::FolderExists(s.TargetFolder)) {
        ShowMessageBox(view,
                       FormatText(Message(Msg::MsgFolderNotExist), {s.TargetFolder, s.ProductName}),
                       kMbOk | kMbIconExclamation | kMbTaskModal);
        session.CurrentPage = PageSelectFolder;
        ShowPage(session);
        return;
    }
    view.SetText(Control::TitleLabel, Message(Msg::TitleUpdating));
    view.SetText(Control::SubtitleLabel,
                 FormatText(Message(Msg::TitleUpdatingSmall), {s.ProductName, s.OldVersion}));
    ShowOnly(view, Control::ProgressPanel);
    view.SetVisible(Control::NextButton, false);
    view.SetVisible(Control::BackButton, false);
    view.SetVisible(Control::CancelButton, false);
    view.SetText(Control::AbortButton, Message(Msg::CaptionAbort));
    view.SetVisible(Control::AbortButton, true);
    view.SetRunTimer(true);
}

}  // namespace

void ShowPage(Session& session) {
    View& view = session.view;
    const SessionSettings& s = session.settings;
    const int page = session.CurrentPage;
    view.SetEnabled(Control::BackButton, false);
    view.SetEnabled(Control::NextButton, false);
    if (AnyShown(session, PageWelcome, page - 1)) view.SetEnabled(Control::BackButton, true);
    if (AnyShown(session, page + 1, PageProgress)) view.SetEnabled(Control::NextButton, true);

    switch (page) {
        case PageWelcome:
            view.SetText(Control::TitleLabel,
                         FormatText(Message(Msg::TitleWelcome), {s.ProductName}));
            view.SetText(Control::SubtitleLabel, std::string());
            view.SetText(
                Control::WelcomeText,
                FormatText(Message(Msg::InfoWelcome), {s.ProductName, s.OldVersion, s.NewVersion}));
            ShowOnly(view, Control::WelcomePanel);
            break;
        case PageLicense:
            view.SetText(Control::TitleLabel, Message(Msg::TitleLicense));
            view.SetText(Control::SubtitleLabel, Message(Msg::TitleLicenseSmall));
            ShowOnly(view, Control::LicensePanel);
            view.SetEnabled(Control::NextButton, view.IsChecked(Control::AgreeRadio));
            break;
        case PageReleaseNotes:
            view.SetText(Control::TitleLabel, Message(Msg::TitleReleaseNotes));
            view.SetText(Control::SubtitleLabel, FormatText(Message(Msg::TitleReleaseNotesSmall),
                                                            {s.ProductName, s.NewVersion}));
            ShowOnly(view, Control::NotesPanel);
            break;
        case PageSelectFolder:
            view.SetText(Control::TitleLabel, Message(Msg::TitleSelectFolder));
            view.SetText(Control::SubtitleLabel, FormatText(Message(Msg::TitleSelectFolderSmall),
                                                            {s.ProductName, s.OldVersion}));
            view.SetText(Control::FolderCaption, FormatText(Message(Msg::CaptionSelectFolder),
                                                            {s.ProductName, s.OldVersion}));
            ShowOnly(view, Control::FolderPanel);
            view.SelectFolderText();
            break;
        default:
            EnterProgressPage(session);
            break;
    }
}

void OnNext(Session& session) {
    if (session.CurrentPage >= PageProgress) return;
    do {
        ++session.CurrentPage;
    } while (session.CurrentPage < PageProgress && !session.PageShown[session.CurrentPage]);
    ShowPage(session);
}

void OnBack(Session& session) {
    if (session.CurrentPage <= PageWelcome) return;
    do {
        --session.CurrentPage;
    } while (session.CurrentPage > PageWelcome && !session.PageShown[session.CurrentPage]);
    ShowPage(session);
}

void OnAgree(Session& session) {
    session.view.SetEnabled(Control::NextButton, true);
}

void OnNotAgree(Session& session) {
    session.view.SetEnabled(Control::NextButton, false);
}

void OnCancel(Session& session) {
    session.view.PostClose();
}

void OnAbortOrClose(Session& session) {
    if (!session.state.RunFinished)
        session.state.StopRequested = true;
    else
        session.view.PostClose();
}

void OnDetails(Session& session) {
    session.view.SetVisible(Control::DetailsLog, true);
    session.view.SetVisible(Control::DetailsButton, false);
}

namespace {

// The exit code of a finished run: a rollback that could not put every file
// back never counts as anything but not installed.
int ExitCodeOf(RunOutcome outcome, const RunRecord& run) {
    if (outcome == RunOutcome::kStopped || run.RestoreFailed) return kExitNotInstalled;
    return outcome == RunOutcome::kCompletedWithErrors ? kExitInstalledWithProblems
                                                       : kExitInstalled;
}

// The update run and its finish; Abort becomes Close, and the exit code tells
// the outcome.
RunOutcome RunAndFinish(Session& session) {
    RunState& state = session.state;
    state.RunInProgress = true;
    const RunOutcome whole = FinishRun(session, RunUpdate(session));
    session.view.SetText(Control::AbortButton, Message(Msg::CaptionClose));
    state.RunInProgress = false;
    session.ExitCode = ExitCodeOf(whole, session.run);
    return whole;
}

// A silent start that cannot go on: nothing has changed. In SilentMode 2 nobody
// may be kept waiting, so the text is no box but a notice, and goes to the log.
void EndSilentStart(Session& session, const std::string& text) {
    if (session.settings.SilentMode == 2) {
        AppendLog(session, text + "\r\n");
        session.view.ShowUnattendedNotice(text);
    } else {
        ShowMessageBox(session.view, text, kMbTaskModal | kMbIconError);
    }
    session.ExitCode = kExitNotInstalled;
    session.EndNow = true;
}

}  // namespace

void OnRunTick(Session& session) {
    session.view.SetRunTimer(false);
    if (session.state.RunInProgress || session.state.RunFinished || session.Package == nullptr)
        return;
    RunAndFinish(session);
    if (session.state.CloseAfterRun) session.view.PostClose();
}

void RunSilent(Session& session) {
    const SessionSettings& s = session.settings;
    View& view = session.view;
    if (s.TargetFolder.empty()) {
        EndSilentStart(session, Message(Msg::GetPathFailed));
        return;
    }
    if (!platform::FolderExists(s.TargetFolder)) {
        EndSilentStart(session, FormatText(Message(Msg::PathNotExist), {s.TargetFolder}));
        return;
    }
    view.Hide();
    const RunOutcome outcome = RunAndFinish(session);
    if (s.SilentMode == 1) {
        if (outcome == RunOutcome::kStopped)
            ShowMessageBox(view, NotInstalledText(session), kMbTaskModal | kMbIconError);
        else if (outcome == RunOutcome::kCompletedWithErrors)
            ShowMessageBox(view, Message(Msg::MsgFinishedWithErrors), kMbTaskModal | kMbIconError);
        else
            ShowMessageBox(view, Message(Msg::MsgFinishedOK), kMbTaskModal | kMbIconInformation);
    }
    view.PostClose();
}

bool ConfirmClose(Session& session) {
    RunState& state = session.state;
    if (!state.RunFinished) {
        if (state.CloseAfterRun) return false;  // already confirmed; the run is ending
        if (!state.CloseConfirmed && ShowMessageBox(session.view, Message(Msg::MsgExitPromt),
                                                    kMbYesNo | kMbIconQuestion) == kIdNo)
            return false;
        if (state.RunInProgress) {
            // The run still needs the package: it stops as on Abort (a rollback or
            // clean-up under way goes on to its end), and the window closes when
            // the run has finished.
            state.CloseAfterRun = true;
            if (!state.Finishing) state.StopRequested = true;
            return false;
        }
    }
    session.Package.reset();
    WriteLogFile(session);
    return true;
}

void CloseWithoutAsking(Session& session) {
    session.state.CloseConfirmed = true;
    if (session.state.RunInProgress)
        ConfirmClose(session);  // the run stops; the window closes once it has finished
    else
        session.view.PostClose();
}

void BrowseForFolder(Session& session) {
    std::string chosen;
    if (session.view.ChooseFolder(kChooseFolderTitle,
                                  WithoutTrailingSeparator(session.settings.TargetFolder), &chosen))
        session.view.SetText(Control::FolderEdit, chosen);
}

void OpenWebLink(Session& session) {
    platform::OpenWithShell(session.view.Text(Control::WebLink));
}

void OpenMailLink(Session& session) {
    platform::OpenWithShell("mailto:" + session.view.Text(Control::EmailLink));
}

}  // namespace sp
