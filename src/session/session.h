// One program run's session. It holds the settings that
// start-up reads from the package, the flags that the window and the update run
// share, the run's own record, the wizard's page state, the package, and the
// window seen two ways: the view (start-up and the page flow) and the reporter
// (the engine). One Session exists per process; every part of the program gets
// it passed, so tests can make their own. The engine sees only its RunContext.
#pragma once

#include <memory>
#include <string>

#include "package/package.h"
#include "session/outcome.h"
#include "session/page_model.h"
#include "session/reporter.h"
#include "session/run_record.h"
#include "session/view.h"

namespace sp {

// What start-up reads from the package's "install" entry and the folder lookup.
// Nothing changes them later, except TargetFolder (below).
struct SessionSettings {
    // The program's own file, which carries the package.
    std::string ProgramFile;
    std::string ProductName;
    std::string OldVersion;
    std::string NewVersion;
    // Found by start-up; the folder page sets it from its field when the wizard
    // enters the progress page. Never ends in the path separator.
    std::string TargetFolder;
    std::string BackupPath;
    bool BackupPathGiven = false;
    int SilentMode = 0;  // 0 wizard, 1 silent with prompts, 2 silent without
    std::string Run;
    bool SimulatePatch = false;
    bool WriteLog = false;
    bool SmartVersionCheck = false;
    // The folder that the copy of the program before this one handed over when
    // it started this one as administrator (--folder): the run goes there at
    // once, and never hands over again.
    std::string HandedFolder;
};

// The flags through which the window and the update run reach each other.
struct RunState {
    // The user asked the run to stop: set by the Abort button and by a close
    // confirmed during the run (page flow). The engine clears it when the user
    // answers No to the stop question, and when the finish begins.
    bool StopRequested = false;
    // Set by the page flow around RunUpdate and FinishRun.
    bool RunInProgress = false;
    // Set by FinishRun while it runs: its walks (rollback, restore, clean-up)
    // always run to their end; a close confirmed meanwhile waits for them.
    bool Finishing = false;
    // Set by the close handler when a close was confirmed while the run was
    // going: the run stops as on Abort, without asking again, and the window
    // closes once it has finished.
    bool CloseAfterRun = false;
    // Set by FinishRun at its end: Abort has become Close.
    bool RunFinished = false;
    // Set by CloseWithoutAsking: the system ends the program, nobody is asked.
    bool CloseConfirmed = false;
};

// What an update run uses, and nothing else: the settings it reads, the flags
// it shares with the window, its record, the package and the reporter. The
// engine takes this; the vendor tool's trial run makes one without a window.
struct RunContext {
    explicit RunContext(Reporter& r) : reporter(r) {}
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    SessionSettings settings;
    RunState state;
    // The engine's record of the run (run_record.h).
    RunRecord run;
    // The one package, from start-up until the window closes.
    std::unique_ptr<UpdatePackage> Package;
    Reporter& reporter;
};

// The installer's session: the run's context, and what the wizard keeps beside
// it (the pages, the program's outcome) with the window the run reports to.
struct Session : RunContext {
    // The reporter is bound before it is made: it is made with the session and
    // used only once the session is whole.
    explicit Session(View& v) : RunContext(view_reporter_), view(v), view_reporter_(v, page) {}

    // The pages the package switches on, and the page shown; set by start-up,
    // moved by Next and Back.
    bool PageShown[kPageCount] = {};
    int CurrentPage = PageProgress;
    // What the package gives the pages (start-up), and the window's state as
    // the page flow and the run's reports leave it; the view renders it.
    PageContent content;
    PageModel page;
    // How the program ends (its exit code is ExitCodeFor(outcome)): nothing
    // run until a run has finished or start-up has ended the program.
    ProgramOutcome outcome = ProgramOutcome::kNotRun;
    // Set when the program must end at once, without (further) message loop.
    bool end_now = false;

    View& view;

  private:
    ViewReporter view_reporter_;
};

}  // namespace sp
