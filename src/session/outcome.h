// How a run of the installer program ends, and the exit code that tells it.
// Start-up, the page flow and both programs' entries record an outcome; the
// process's exit code is made from it in one place, ExitCodeFor.
#pragma once

namespace sp {

// The program's exit codes, the same in every mode (wizard or silent) and on
// every system: what a script that runs the installer learns of the outcome.
constexpr int kExitInstalled = 0;
constexpr int kExitNotInstalled = 1;
constexpr int kExitInstalledWithProblems = 2;  // some failures were ignored
// The Windows stub's runtime could not go on (memory that cannot be had): the
// code that an uncaught exception gives there.
constexpr int kExitRuntimeFailure = 3;

// Every way a program run ends.
enum class ProgramOutcome {
    // The folder is at the new version, or already was.
    kInstalled,
    // Installed, but some failures were ignored (patch.log lists them).
    kInstalledWithProblems,
    // Nothing was run: the window closed before an update started (the person
    // cancelled). A session starts with this.
    kNotRun,
    // The update stopped (a failed item, Abort, a close) and was rolled back.
    kRolledBack,
    // The rollback could not put every file back: the backup folder stays.
    kRollbackIncomplete,
    // The run refused the folder before changing anything: another run held it,
    // this user may not change it, or its version is neither the old nor the new.
    kAnotherRun,
    kFolderRefused,
    kUnknownVersion,
    // A silent run found no folder: none named, or it does not exist.
    kNoFolder,
    // The installer's own package cannot be read (an installer cut short or
    // damaged), or lacks the entries that every package has.
    kInstallerDamaged,
    kPackageIncomplete,
    // A wizard with nobody to answer it (Linux, no terminal).
    kNoTerminal,
    // The window could not be made (Windows).
    kNoWindow,
    // The user's session ended during a run (Windows): the program ends there,
    // and the next run puts the folder back from the journal.
    kEndedBySystem,
    // The copy started as administrator ended without installing, or its exit
    // code could not be had.
    kCopyNotInstalled,
    // --help or --version: a text printed, nothing else done.
    kShowedText,
    // The Windows stub's runtime failed (an allocation that cannot fail did).
    kRuntimeFailure,
};

constexpr int ExitCodeFor(ProgramOutcome outcome) {
    switch (outcome) {
        case ProgramOutcome::kInstalled:
        case ProgramOutcome::kShowedText:
            return kExitInstalled;
        case ProgramOutcome::kInstalledWithProblems:
            return kExitInstalledWithProblems;
        case ProgramOutcome::kRuntimeFailure:
            return kExitRuntimeFailure;
        case ProgramOutcome::kNotRun:
        case ProgramOutcome::kRolledBack:
        case ProgramOutcome::kRollbackIncomplete:
        case ProgramOutcome::kAnotherRun:
        case ProgramOutcome::kFolderRefused:
        case ProgramOutcome::kUnknownVersion:
        case ProgramOutcome::kNoFolder:
        case ProgramOutcome::kInstallerDamaged:
        case ProgramOutcome::kPackageIncomplete:
        case ProgramOutcome::kNoTerminal:
        case ProgramOutcome::kNoWindow:
        case ProgramOutcome::kEndedBySystem:
        case ProgramOutcome::kCopyNotInstalled:
            break;
    }
    return kExitNotInstalled;
}

// The outcome of the copy of this program that was started as administrator and
// handed the folder, from its exit code: this program ends as that copy did.
constexpr ProgramOutcome OutcomeOfCopy(int exit_code) {
    if (exit_code == kExitInstalled) return ProgramOutcome::kInstalled;
    if (exit_code == kExitInstalledWithProblems) return ProgramOutcome::kInstalledWithProblems;
    return ProgramOutcome::kCopyNotInstalled;
}

}  // namespace sp
