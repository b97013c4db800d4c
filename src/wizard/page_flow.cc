#include "wizard/page_flow.h"

#include <algorithm>

#include "engine/details_log.h"
#include "engine/paths.h"
#include "engine/run.h"
#include "engine/walkers.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

bool AnyShown(const Session& session, int from, int to) {
    for (int page = std::max<int>(from, PageWelcome); page <= to && page <= PageProgress; ++page)
        if (session.PageShown[page]) return true;
    return false;
}

// What Enter chooses on the page as the model has it now.
PageControl DefaultControl(const Session& session) {
    const PageModel& model = session.page;
    if (model.next.shown && model.next.enabled) return PageControl::kNext;
    if (model.page == PageLicense && !model.agreed) return PageControl::kAgree;
    if (model.page == PageProgress && session.state.RunFinished && model.abort.shown &&
        model.abort.enabled)
        return PageControl::kAbortOrClose;
    return PageControl::kNone;
}

void Render(Session& session) {
    session.page.default_control = DefaultControl(session);
    session.view.Render(session.page);
}

// Whether the run in `folder` needs rights that this user lacks and the program
// may hand it over to a copy of itself started as administrator (a copy so
// started never hands over again).
bool NeedsHandOver(const Session& session, const std::string& folder) {
    return session.settings.HandedFolder.empty() && !folder.empty() &&
           platform::FolderExists(folder) && !platform::MayChangeFolder(folder);
}

// Next of the last page before the progress page carries the shield where the
// folder needs an administrator's rights.
void SetShield(Session& session) {
    PageModel& m = session.page;
    m.next_shield = !AnyShown(session, m.page + 1, PageProgress - 1) &&
                    NeedsHandOver(session, WithoutTrailingSeparator(m.folder));
}

// The buttons of a page before the progress page: Back and Next where a page
// that is on lies that way, Next on the license page only once agreed.
void SetWizardButtons(Session& session, int page) {
    PageModel& m = session.page;
    m.back = {true, AnyShown(session, PageWelcome, page - 1)};
    m.next = {true, AnyShown(session, page + 1, PageProgress)};
    if (page == PageLicense) m.next.enabled = m.agreed;
    m.cancel = {true, true};
    m.abort = {false, false};
    SetShield(session);
}

void OnBack(Session& session);

// The folder needs rights that this user lacks: the program starts again as
// administrator on it (the system asks the user) and ends as that copy ends (by
// its exit code), its window hidden meanwhile. False when no copy started and the
// run is to go on (and refuse the folder with its reason); a copy that the user
// declined brings back the page before.
bool HandOver(Session& session) {
    const SessionSettings& s = session.settings;
    intptr_t second = 0;
    const platform::ElevatedStart start = platform::StartElevated(
        s.ProgramFile, std::string(kFolderArgument) + " \"" + s.TargetFolder + "\"", &second);
    if (start == platform::ElevatedStart::kDeclined &&
        AnyShown(session, PageWelcome, PageProgress - 1)) {
        OnBack(session);
        return true;
    }
    if (start != platform::ElevatedStart::kStarted) return false;
    session.view.Hide();
    int code = kExitNotInstalled;
    while (!platform::WaitForProgram(second, 50, &code))
        session.view.ProcessMessages();
    session.outcome = OutcomeOfCopy(code);
    session.state.CloseConfirmed = true;
    session.view.PostClose();
    return true;
}

// What keeps the folder from being updated, in the person's words; empty: the
// folder exists. A name without its whole path would be taken from wherever the
// installer was started: where a person may type the folder, it is refused.
std::string FolderProblem(const Session& session) {
    const SessionSettings& s = session.settings;
    const std::string& folder = s.TargetFolder;
    if (folder.empty()) return FormatText(Message(Msg::MsgFolderEmpty), {s.ProductName});
    // A full path is one that KeptBackupPath keeps as it is.
    const bool full = !IsInsideRelativePath(folder) && !KeptBackupPath(folder, folder).empty();
    if (!full && session.PageShown[PageSelectFolder])
        return FormatText(Message(Msg::MsgFolderNotFull), {folder, s.ProductName});
    if (platform::FolderExists(folder)) return std::string();
    if (platform::FileExists(folder))
        return FormatText(Message(Msg::MsgFolderIsFile), {folder, s.ProductName});
    return FormatText(Message(Msg::MsgFolderNotExist), {folder, s.ProductName});
}

// Page 5: the folder is checked, then the run is started from the timer.
void EnterProgressPage(Session& session) {
    PageModel& m = session.page;
    SessionSettings& s = session.settings;
    const std::string folder = WithoutTrailingSeparator(m.folder);
    m.folder = folder;
    s.TargetFolder = folder;
    if (const std::string problem = FolderProblem(session); !problem.empty()) {
        ShowMessageBox(session.view, problem, Question::kWarning);
        session.CurrentPage = PageSelectFolder;
        ShowPage(session);
        return;
    }
    if (NeedsHandOver(session, s.TargetFolder) && HandOver(session)) return;
    m.title = Message(Msg::TitleUpdating);
    m.subtitle = FormatText(Message(Msg::TitleUpdatingSmall), {s.ProductName, s.OldVersion});
    m.body.clear();
    m.back.shown = m.next.shown = m.cancel.shown = false;
    m.abort_caption = Message(Msg::CaptionAbort);
    m.abort = {true, true};
    Render(session);
    session.view.SetRunTimer(true);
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

void OnAgreement(Session& session, bool agreed) {
    session.page.agreed = agreed;
    if (session.CurrentPage == PageLicense) session.page.next.enabled = agreed;
    Render(session);
}

void BrowseForFolder(Session& session) {
    std::string chosen;
    if (!session.view.ChooseFolder(
            kChooseFolderTitle, WithoutTrailingSeparator(session.settings.TargetFolder), &chosen))
        return;
    session.page.folder = chosen;
    SetShield(session);
    Render(session);
}

}  // namespace

void ShowPage(Session& session) {
    PageModel& m = session.page;
    const SessionSettings& s = session.settings;
    const int page = session.CurrentPage;
    m.page = page;
    ++m.visit;
    m.focus = PageControl::kNone;
    m.body.clear();
    if (page < PageProgress) SetWizardButtons(session, page);

    switch (page) {
        case PageWelcome:
            m.title = FormatText(Message(Msg::TitleWelcome), {s.ProductName});
            m.subtitle.clear();
            m.body =
                FormatText(Message(Msg::InfoWelcome), {s.ProductName, s.OldVersion, s.NewVersion});
            break;
        case PageLicense:
            m.title = Message(Msg::TitleLicense);
            m.subtitle = Message(Msg::TitleLicenseSmall);
            break;
        case PageReleaseNotes:
            m.title = Message(Msg::TitleReleaseNotes);
            m.subtitle =
                FormatText(Message(Msg::TitleReleaseNotesSmall), {s.ProductName, s.NewVersion});
            break;
        case PageSelectFolder:
            m.title = Message(Msg::TitleSelectFolder);
            m.subtitle =
                FormatText(Message(Msg::TitleSelectFolderSmall), {s.ProductName, s.OldVersion});
            m.body = FormatText(Message(Msg::CaptionSelectFolder), {s.ProductName, s.OldVersion});
            m.focus = PageControl::kFolder;
            break;
        default:
            EnterProgressPage(session);
            return;
    }
    Render(session);
}

void TakeAction(Session& session, PageAction action) {
    const PageModel& m = session.page;
    switch (action) {
        // A button that the page does not offer does nothing, whoever presses it.
        case PageAction::kNext:
            if (m.next.shown && m.next.enabled) OnNext(session);
            break;
        case PageAction::kBack:
            if (m.back.shown && m.back.enabled) OnBack(session);
            break;
        case PageAction::kCancel:
            session.view.PostClose();
            break;
        case PageAction::kAgree:
            OnAgreement(session, true);
            break;
        case PageAction::kNotAgree:
            OnAgreement(session, false);
            break;
        case PageAction::kBrowse:
            BrowseForFolder(session);
            break;
        case PageAction::kWebLink:
        case PageAction::kEmailLink:
            platform::OpenWithShell(LinkTarget(session, action));
            break;
        case PageAction::kAbortOrClose:
            if (!session.state.RunFinished)
                session.state.StopRequested = true;
            else
                session.view.PostClose();
            break;
        case PageAction::kDetails:
            session.page.details_shown = true;
            Render(session);
            break;
    }
}

std::string LinkTarget(const Session& session, PageAction link) {
    return link == PageAction::kWebLink ? session.content.web : "mailto:" + session.content.email;
}

void SetTypedFolder(Session& session, const std::string& folder) {
    session.page.folder = folder;
}

namespace {

// How the program ends after a finished run: a rollback that could not put
// every file back never counts as anything but not installed.
ProgramOutcome OutcomeOfRun(RunOutcome outcome, const RunRecord& run) {
    if (run.RestoreFailed) return ProgramOutcome::kRollbackIncomplete;
    switch (run.Refused) {
        case Refusal::kAnotherRun:
            return ProgramOutcome::kAnotherRun;
        case Refusal::kNotChangeable:
            return ProgramOutcome::kFolderRefused;
        case Refusal::kUnknownVersion:
            return ProgramOutcome::kUnknownVersion;
        case Refusal::kNone:
            break;
    }
    switch (outcome) {
        case RunOutcome::kCompleted:
            return ProgramOutcome::kInstalled;
        case RunOutcome::kCompletedWithErrors:
            return ProgramOutcome::kInstalledWithProblems;
        case RunOutcome::kStopped:
            break;
    }
    return ProgramOutcome::kRolledBack;
}

// The update run and its finish; Abort becomes Close, and the program's outcome
// is the run's.
RunOutcome RunAndFinish(Session& session) {
    RunState& state = session.state;
    state.RunInProgress = true;
    const RunOutcome outcome = RunUpdate(session);
    if (outcome == RunOutcome::kStopped) SetStopCause(session, Message(Msg::TitleAborted));
    const RunOutcome whole = FinishRun(session, outcome);
    session.page.abort_caption = Message(Msg::CaptionClose);
    state.RunInProgress = false;
    session.outcome = OutcomeOfRun(whole, session.run);
    // A copy started as administrator was handed its folder by the copy where the
    // person chose it: it ends on its finish page like any stopped run.
    if (session.settings.SilentMode == 0 && session.run.Refused != Refusal::kNone &&
        !state.CloseAfterRun && session.settings.HandedFolder.empty()) {
        // The folder could not be used (the box said why): the person may choose
        // another one. This run changed nothing and leaves no log behind.
        session.run = RunRecord();
        session.state = RunState();
        session.page.details_shown = false;
        session.CurrentPage = PageSelectFolder;
        ShowPage(session);
        return whole;
    }
    Render(session);
    return whole;
}

// `text` that ends a run, and where the run's log is (MsgLogFileAt) after
// `separator`, when a log is written.
std::string WithLogPlace(const Session& session, const std::string& text,
                         const char* separator = "\r\n") {
    const std::string path = LogFilePath(session, session.outcome);
    if (path.empty()) return text;
    return text + separator + FormatText(Message(Msg::MsgLogFileAt), {path});
}

// A silent start that cannot go on: nothing has changed. In SilentMode 2 nobody
// may be kept waiting, so the text is no box but a notice, and goes to the log.
void EndSilentStart(Session& session, const std::string& text) {
    session.outcome = ProgramOutcome::kNoFolder;
    session.end_now = true;
    if (session.settings.SilentMode == 2) {
        AppendLog(session, text + "\r\n");
        SetStopCause(session, text);
        session.view.ShowUnattendedNotice(WithLogPlace(session, session.run.StopCause, " "));
    } else {
        ShowMessageBox(session.view, text, Question::kError);
    }
    // No close follows: the log is written now.
    WriteLogFile(session, session.outcome);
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
            ShowMessageBox(view, WithLogPlace(session, NotInstalledText(session)),
                           Question::kError);
        else if (outcome == RunOutcome::kCompletedWithErrors)
            ShowMessageBox(view, WithLogPlace(session, Message(Msg::MsgFinishedWithErrors)),
                           Question::kError);
        else
            ShowMessageBox(view, Message(Msg::MsgFinishedOK), Question::kInformation);
    } else if (ExitCodeFor(session.outcome) == kExitNotInstalled) {
        // Nobody watches: one line says why nothing was installed, and where the log is.
        view.ShowUnattendedNotice(WithLogPlace(session, session.run.StopCause, " "));
    }
    view.PostClose();
}

bool ConfirmClose(Session& session) {
    RunState& state = session.state;
    if (!state.RunFinished) {
        if (state.CloseAfterRun) return false;  // already confirmed; the run is ending
        if (state.RunInProgress && state.Finishing) {
            // The run is ending already (putting files back, or cleaning up), and
            // nothing may cut that short: there is nothing left to ask. The window
            // closes once it has finished.
            state.CloseAfterRun = true;
            return false;
        }
        if (!state.CloseConfirmed && ShowMessageBox(session.view, Message(Msg::MsgExitPromt),
                                                    Question::kYesNo) == Answer::kNo)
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
    WriteLogFile(session, session.outcome);
    return true;
}

void CloseWithoutAsking(Session& session) {
    session.state.CloseConfirmed = true;
    if (session.state.RunInProgress)
        ConfirmClose(session);  // the run stops; the window closes once it has finished
    else
        session.view.PostClose();
}

}  // namespace sp
