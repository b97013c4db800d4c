#include "wizard/console/console_loop.h"

#include <chrono>
#include <thread>

#include "program/startup.h"
#include "wizard/console/console_pages.h"
#include "wizard/console/terminal_text.h"
#include "wizard/page_flow.h"

namespace sp {

namespace {

// The run's timer fires this long after it was switched on.
constexpr auto kRunTimerDelay = std::chrono::milliseconds(100);

void Dispatch(Session& session, ConsoleView& view, PageAction action) {
    switch (action) {
        case PageAction::kNext:
            OnNext(session);
            break;
        case PageAction::kBack:
            OnBack(session);
            break;
        case PageAction::kCancel:
            OnCancel(session);
            break;
        case PageAction::kAgree:
            view.CheckRadio(Control::AgreeRadio);
            OnAgree(session);
            break;
        case PageAction::kNotAgree:
            view.CheckRadio(Control::NotAgreeRadio);
            OnNotAgree(session);
            break;
        case PageAction::kWebLink:
            OpenWebLink(session);
            break;
        case PageAction::kEmailLink:
            OpenMailLink(session);
            break;
        case PageAction::kBrowse:
            BrowseForFolder(session);
            break;
        case PageAction::kAbortOrClose:
            OnAbortOrClose(session);
            break;
    }
}

// Reads one answer; false when nobody answers (the end of input: the window's
// close command is posted) or a Ctrl-C came (handled by the loop).
bool ReadAnswer(ConsoleView& view, std::string* line) {
    const platform::LineRead read = view.io().ReadLine(line);
    if (read == platform::LineRead::kLine) return true;
    view.io().Write("\n");
    if (read == platform::LineRead::kEnd) view.PostClose();
    return false;
}

// Shows the current page and handles one answer.
void AnswerPage(Session& session, ConsoleView& view) {
    ConsoleIo& io = view.io();
    const int page = session.CurrentPage;
    const int width = io.Columns();
    io.Write(RenderPage(view, page, width));

    if (page == PageSelectFolder) {
        // The folder edit: Enter keeps what it holds.
        io.Write(std::string(kChooseFolderTitle) + " [" +
                 DisplayText(view.Text(Control::FolderEdit)) + "]: ");
        std::string folder;
        if (!ReadAnswer(view, &folder)) return;
        if (!folder.empty()) view.SetText(Control::FolderEdit, folder);
    }

    const std::vector<PageChoice> choices = PageChoices(view, page);
    const std::optional<char> default_key = DefaultChoice(choices);
    io.Write("\n" + ChoicesLine(choices) + "\n");
    const std::string prompt =
        default_key ? std::string("Choice [") + *default_key + "]: " : std::string("Choice: ");
    for (;;) {
        io.Write(prompt);
        std::string answer;
        if (!ReadAnswer(view, &answer)) return;
        if (std::optional<PageChoice> choice = ChoiceFor(choices, answer)) {
            Dispatch(session, view, choice->action);
            return;
        }
    }
}

// The run timer's tick: the progress page, then the run with keys read between
// its items.
void RunFromTimer(Session& session, ConsoleView& view) {
    ConsoleIo& io = view.io();
    if (!view.hidden()) {
        std::string text = RenderTitles(view, io.Columns());
        if (io.HasTerminal() && view.IsVisible(Control::AbortButton))
            text += "  a: " + DisplayText(WithoutMnemonics(view.Text(Control::AbortButton))) + "\n";
        io.Write(text);
    }
    std::this_thread::sleep_for(kRunTimerDelay);
    view.BeginRunDisplay();
    OnRunTick(session);
    view.EndRunDisplay();
}

}  // namespace

void RunMessageLoop(Session& session, ConsoleView& view) {
    for (;;) {
        if (view.TakeTermination()) CloseWithoutAsking(session);
        if (view.TakeInterrupt()) view.PostClose();
        if (view.TakeCloseRequest()) {
            if (ConfirmClose(session)) return;
            continue;
        }
        if (view.TakeRunTimer()) {
            RunFromTimer(session, view);
            continue;
        }
        if (view.hidden()) {
            // Nothing is shown that could be answered: the window closes.
            view.PostClose();
            continue;
        }
        AnswerPage(session, view);
    }
}

int RunConsoleInstaller(ConsoleIo& io, const std::string& program_file) {
    ConsoleView view(io);
    Session session(view);
    view.Attach(&session);
    OnWindowStart(session, program_file, StartHooks{&RunSilent, &ShowPage});
    if (!session.EndNow) RunMessageLoop(session, view);
    return session.ExitCode;
}

}  // namespace sp
