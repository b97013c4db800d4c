// Module GlobalVars: the session settings and the run state of one program run,
// the wizard's page state, the package and the view. One Session exists per
// process; every part of the program gets it passed, so tests can make their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "package/package.h"

namespace sp {

class View;

// The update phases; each selects a log header and an item label.
enum UpdatePhase : uint8_t {
    PhaseChecking = 0,
    PhaseBackingUp = 1,
    PhaseSimulating = 2,
    PhasePatching = 3,
    PhaseAdding = 4,
    PhaseDeletingFiles = 5,
    PhaseDeletingFolders = 6,
    PhaseRestoring = 7,
};

// The wizard's pages, in their order.
enum WizardPage : int {
    PageWelcome = 1,
    PageLicense = 2,
    PageReleaseNotes = 3,
    PageSelectFolder = 4,
    PageProgress = 5,
};

struct SessionSettings {
    std::string ProductName;
    std::string OldVersion;
    std::string NewVersion;
    std::string TargetFolder;  // never ends in the path separator
    std::string BackupFolder;  // name (not path) of the backup folder in TargetFolder
    std::string BackupPath;
    bool BackupPathGiven = false;
    int SilentMode = 0;  // 0 wizard, 1 silent with prompts, 2 silent without
    std::string Run;
    bool SimulatePatch = false;
    bool WriteLog = false;
    bool SmartVersionCheck = false;

    // Run state.
    bool ErrorsOccurred = false;
    uint8_t CurrentPhase = PhaseChecking;
    bool StopRequested = false;
    bool RunFinished = false;
};

struct Session {
    explicit Session(View& v) : view(v) {}

    SessionSettings settings;
    bool PageShown[6] = {};  // indexed by WizardPage, 1..5
    int CurrentPage = PageProgress;
    int ExitCode = 0;

    // The one package, from start-up until the window closes.
    std::unique_ptr<TUnzip> Package;
    View& view;

    // Set when the program must end at once, without (further) message loop.
    bool EndNow = false;
    // True while RunUpdate and FinishRun execute.
    bool RunInProgress = false;
    // A close of the window was confirmed while the run was going: the run stops
    // as on Abort, without asking again, and the window closes once it finished.
    bool CloseAfterRun = false;
    // True while FinishRun executes: its walks (rollback, restore, clean-up)
    // always run to their end; a close confirmed meanwhile waits for them.
    bool Finishing = false;
    // A backup copy could not be put back during a rollback: the backup stays.
    bool RestoreFailed = false;
};

}  // namespace sp
