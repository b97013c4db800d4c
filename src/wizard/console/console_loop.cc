#include "wizard/console/console_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "program/startup.h"
#include "wizard/console/console_pages.h"
#include "wizard/console/pager.h"
#include "wizard/console/terminal_text.h"
#include "wizard/page_flow.h"

namespace sp {

namespace {

// The run's timer fires this long after it was switched on.
constexpr auto kRunTimerDelay = std::chrono::milliseconds(100);

// The page last printed whole; a page answered again shows only what changed.
struct Screen {
    int shown_page = -1;
};

// Opens the web site or the e-mail address, and says so; where no browser or
// mail program could be started, says that with the address to copy.
void OpenLink(Session& session, ConsoleView& view, PageAction action) {
    ConsoleIo& io = view.io();
    const std::string address =
        DisplayText(action == PageAction::kWebLink ? session.content.web : session.content.email);
    const std::string text =
        platform::OpenWithShell(LinkTarget(session, action))
            ? (action == PageAction::kWebLink ? "Opened " + address + " in the web browser."
                                              : "Opened a new e-mail to " + address + ".")
            : (action == PageAction::kWebLink
                   ? "No web browser could be started. The address is: " + address
                   : "No e-mail program could be started. The address is: " + address);
    io.Write(WrapText(text, io.Columns()) + "\n");
}

void Dispatch(Session& session, ConsoleView& view, PageAction action) {
    if (action == PageAction::kWebLink || action == PageAction::kEmailLink) {
        OpenLink(session, view, action);
        return;
    }
    if (action != PageAction::kDetails) {
        TakeAction(session, action);
        return;
    }
    // The details come a screenful at a time; below them the page's choices
    // and prompt again.
    ConsoleIo& io = view.io();
    std::string log = DisplayText(view.log());
    while (!log.empty() && log.back() == '\n')
        log.pop_back();
    if (ShowPaged(io, WrapText(log, io.Columns()) + "\n", 3) == PagerEnd::kClosed) view.PostClose();
}

// Reads one answer; false when nobody answers (the end of input: the window's
// close command is posted) or a Ctrl-C came (handled by the loop).
bool ReadAnswer(ConsoleView& view, std::string* line) {
    const platform::LineRead read = view.io().ReadLine(line);
    if (read == platform::LineRead::kLine) {
        // An arrow key or Escape typed into the answer is no part of it.
        *line = WithoutTerminalKeys(*line);
        return true;
    }
    view.io().Write("\n");
    if (read == platform::LineRead::kEnd) view.PostClose();
    return false;
}

// Why `folder` cannot be the installation folder; empty when it can.
std::string FolderProblem(const std::string& folder) {
    if (platform::FolderExists(folder)) return std::string();
    if (platform::FileExists(folder)) return "it is a file, not a folder";
    return "it does not exist";
}

std::string CurrentFolder() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string("/") : current.string();
}

// The folder page's one prompt: Enter takes the folder shown and goes on, a
// choice's key does what it says, anything else is the folder to take. A folder
// that cannot be used is named with the reason, and the prompt asks again.
void AnswerFolderPage(Session& session, ConsoleView& view, const std::vector<PageChoice>& choices) {
    ConsoleIo& io = view.io();
    for (;;) {
        const std::string shown = view.model().folder;
        // Enter offers the folder shown; without one there is nothing to offer.
        io.Write(std::string(kChooseFolderTitle) +
                 (shown.empty() ? std::string() : " (Enter = " + DisplayText(shown) + ")") + ": ");
        std::string answer;
        if (!ReadAnswer(view, &answer)) return;
        std::string folder = shown;
        if (answer.find_first_not_of(" \t") != std::string::npos) {
            const std::optional<PageChoice> choice = ChoiceFor(choices, answer);
            const bool one_key = answer.find_first_not_of(" \t") == answer.find_last_not_of(" \t");
            if (one_key && choice && choice->action != PageAction::kNext) {
                Dispatch(session, view, choice->action);
                return;
            }
            if (!one_key || !choice) {
                const char* home = std::getenv("HOME");
                folder = FolderFromAnswer(answer, home ? home : "", CurrentFolder());
            }
        }
        if (folder.empty()) {
            io.Write(WrapText("Please type the folder where it is installed.", io.Columns()) +
                     "\n");
            continue;
        }
        const std::string problem = FolderProblem(folder);
        if (!problem.empty()) {
            io.Write(WrapText(DisplayText("Folder \"" + folder + "\" cannot be used: " + problem +
                                          ". Please type the folder where it is installed."),
                              io.Columns()) +
                     "\n");
            continue;
        }
        SetTypedFolder(session, folder);
        TakeAction(session, PageAction::kNext);
        return;
    }
}

// Shows the current page (whole on a first visit; on a return only what changed)
// and handles one answer.
void AnswerPage(Session& session, ConsoleView& view, Screen* screen) {
    ConsoleIo& io = view.io();
    const int page = view.model().page;
    const int width = io.Columns();
    const std::vector<PageChoice> choices = PageChoices(view);
    const std::string choices_line = ChoicesLine(choices, width);
    if (page != screen->shown_page) {
        screen->shown_page = page;
        // The choices and the prompt stay in sight below the last screenful.
        const int reserved =
            static_cast<int>(std::count(choices_line.begin(), choices_line.end(), '\n') + 2);
        const PagerEnd end = ShowPaged(io, RenderPage(view, width), reserved);
        if (end == PagerEnd::kClosed) {
            view.PostClose();
            return;
        }
        // The rest of a long license may be skipped, not its agreement.
        if (end == PagerEnd::kSkipped && page == PageLicense)
            io.Write("\n" + RenderAgreement(view));
    } else if (page == PageLicense) {
        io.Write(RenderAgreement(view));
    }
    io.Write("\n" + choices_line);

    if (page == PageSelectFolder) {
        AnswerFolderPage(session, view, choices);
        return;
    }
    const std::string prompt = ChoicePrompt(choices);
    for (;;) {
        io.Write(prompt);
        std::string answer;
        if (!ReadAnswer(view, &answer)) return;
        if (std::optional<PageChoice> choice = ChoiceFor(choices, answer)) {
            Dispatch(session, view, choice->action);
            return;
        }
        // Next before the agreement: say why nothing happens.
        const size_t first = answer.find_first_not_of(" \t");
        const bool next =
            first == std::string::npos || answer[first] == 'n' || answer[first] == 'N';
        if (page == PageLicense && next && !view.model().agreed)
            io.Write(WrapText(AgreementHint(view), width) + "\n");
        else
            io.Write(WrapText(ChoicesHint(choices), width) + "\n");
    }
}

// The run timer's tick: the progress page, then the run with keys read between
// its items.
void RunFromTimer(Session& session, ConsoleView& view, Screen* screen) {
    ConsoleIo& io = view.io();
    if (!view.hidden()) io.Write(RenderTitles(view, io.Columns()));
    screen->shown_page = -1;  // the finished page is shown whole
    std::this_thread::sleep_for(kRunTimerDelay);
    view.BeginRunDisplay();
    OnRunTick(session);
    view.EndRunDisplay();
}

}  // namespace

void RunMessageLoop(Session& session, ConsoleView& view) {
    Screen screen;
    for (;;) {
        if (view.TakeTermination()) CloseWithoutAsking(session);
        if (view.TakeInterrupt()) view.PostClose();
        if (view.TakeCloseRequest()) {
            if (ConfirmClose(session)) return;
            continue;
        }
        if (view.TakeRunTimer()) {
            RunFromTimer(session, view, &screen);
            continue;
        }
        if (view.hidden()) {
            // Nothing is shown that could be answered: the window closes.
            view.PostClose();
            continue;
        }
        // Back from Ctrl-Z and fg: the page is drawn again, whole.
        if (view.io().TakeContinued()) screen.shown_page = -1;
        AnswerPage(session, view, &screen);
    }
}

int RunConsoleInstaller(ConsoleIo& io, const std::string& program_file) {
    ConsoleView view(io);
    Session session(view);
    view.Attach(&session);
    // The wizard's first page waits until it is known that somebody can answer.
    OnWindowStart(session, program_file, StartHooks{&RunSilent, nullptr});
    if (session.end_now) return ExitCodeFor(session.outcome);
    if (session.settings.SilentMode == 0) {
        if (!io.HasTerminal()) {
            io.WriteNotice(DisplayText(view.caption()) + ": " + kNoTerminalText + "\n");
            session.outcome = ProgramOutcome::kNoTerminal;
            return ExitCodeFor(session.outcome);
        }
        ShowPage(session);
    }
    RunMessageLoop(session, view);
    return ExitCodeFor(session.outcome);
}

}  // namespace sp
