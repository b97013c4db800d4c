// Interrupted runs of the real Windows installer under Wine: killed at each of
// its changes to the disk (the fault plan's stub, faults_stub_main.cc), its
// recovery killed too, two installers on one folder, and the end of the user's
// session during a run. Whatever happens, the folder is never left a mix: the
// next run puts it right, or the run itself rolls back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "wine/installer_fixture.h"
#include "wine/wizard_driver.h"

namespace sp::wine {
namespace {

constexpr DWORD kStoppedExitCode = 86;  // the fault plan's stub, ended at a change
constexpr DWORD kRunPatienceMs = 120000;
constexpr char kWizardClass[] = "SelfpatchWizard";
constexpr char kCompleted[] = "\r\nUpdate completed successfully.";
constexpr char kAborted[] = "\r\n\r\nUpdate aborted: the folder was restored.";
constexpr char kRollback[] = "*** Performing rollback ***";
constexpr char kRunning[] = "Another update of this folder is running. Nothing was changed.";

// What the fault plan's stub takes from its environment; empty: not set.
struct FaultEnvironment {
    std::string stop_at_change;
    std::string count_changes;
    std::string pause_at_change;
    std::string pause_file;
    std::string trace_changes;
};

// The demo application, with one more file that an "add/" entry replaces
// (backed up first, put back on rollback).
DemoApp SweepApp() {
    DemoApp app = MakeDemoApp();
    app.old_version.files["license.txt"] = "Demo App 1.0 license\r\n";
    app.new_version.files["license.txt"] = "Demo App 1.1 license, longer\r\n";
    return app;
}

std::vector<test::ZipEntry> SweepEntries(const DemoApp& app) {
    std::vector<test::ZipEntry> entries = UpdateEntries(app);
    for (test::ZipEntry& entry : entries)
        if (entry.name == "update/license.txt")
            entry = test::ZipEntry("add/license.txt", app.new_version.files.at("license.txt"));
    return entries;
}

// The number of the first change for which `is` holds (counted from 1); 0 when
// there is none.
int FirstChange(const std::vector<std::string>& changes,
                const std::function<bool(const std::string&)>& is) {
    for (size_t i = 0; i < changes.size(); ++i)
        if (is(changes[i])) return static_cast<int>(i) + 1;
    return 0;
}

class InterruptedInstaller : public ::testing::Test {
  protected:
    InterruptedInstaller() : folder_(dir_.File("Demo App")), app_(SweepApp()) {
        WriteFolder(folder_, app_.old_version);
    }

    // An installer of the update in `silent_mode` on the stub `stub`.
    std::string MakeInstaller(const std::string& name, int silent_mode,
                              const std::string& stub = FaultsStubPath()) {
        const std::string path = dir_.File(name);
        const std::string install = InstallText({{"ProductName", "Demo App"},
                                                 {"OldVersion", "1.0"},
                                                 {"NewVersion", "1.1"},
                                                 {"Silent", std::to_string(silent_mode)},
                                                 {"WriteLog", "1"},
                                                 {"FixedPath", folder_}});
        EXPECT_TRUE(WriteInstaller(path, install, SweepEntries(app_), stub));
        return path;
    }

    // Starts `installer` with `faults` in its environment.
    static bool Start(Process* process, const std::string& installer,
                      const FaultEnvironment& faults) {
        const std::pair<const char*, const std::string*> variables[] = {
            {"SELFPATCH_STOP_AT_CHANGE", &faults.stop_at_change},
            {"SELFPATCH_COUNT_CHANGES", &faults.count_changes},
            {"SELFPATCH_PAUSE_AT_CHANGE", &faults.pause_at_change},
            {"SELFPATCH_PAUSE_FILE", &faults.pause_file},
            {"SELFPATCH_TRACE_CHANGES", &faults.trace_changes},
        };
        for (const auto& [name, value] : variables)
            SetEnvironmentVariableA(name, value->empty() ? nullptr : value->c_str());
        const bool started =
            process->Start(installer, std::filesystem::path(installer).parent_path().string());
        for (const auto& [name, value] : variables)
            SetEnvironmentVariableA(name, nullptr);
        return started;
    }

    // Runs `installer` to its end (Silent 2: no box); its exit code, or 259 when
    // it does not end.
    static DWORD Run(const std::string& installer, const FaultEnvironment& faults = {}) {
        Process process;
        DWORD code = 259;
        // Wine on a busy machine now and then fails to start a program just after
        // another one ended: a second try, said aloud, rather than a run not made.
        bool started = Start(&process, installer, faults);
        for (int attempt = 1; !started && attempt < 3; ++attempt) {
            std::printf("starting %s failed: trying again\n", installer.c_str());
            Sleep(500);
            started = Start(&process, installer, faults);
        }
        if (started) process.WaitForExit(kRunPatienceMs, &code);
        return code;
    }

    static DWORD RunStoppedAt(const std::string& installer, int change) {
        FaultEnvironment faults;
        faults.stop_at_change = std::to_string(change);
        return Run(installer, faults);
    }

    // The changes to the disk that a run of `installer` makes, in their order
    // (the fault plan's trace without its flushes).
    std::vector<std::string> ChangesOfARun(const std::string& installer) {
        FaultEnvironment faults;
        faults.count_changes = dir_.File("count");
        faults.trace_changes = dir_.File("trace");
        EXPECT_EQ(Run(installer, faults), 0u) << Log();
        std::vector<std::string> changes;
        std::istringstream lines(ReadText(faults.trace_changes));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("flush ", 0) != 0) changes.push_back(line);
        EXPECT_EQ(std::to_string(changes.size()) + "\n", ReadText(faults.count_changes));
        return changes;
    }

    // The first change of a run of `installer` that finds a file of the folder
    // replaced by its new version: the run is half-way there.
    int HalfWay(const std::string& installer) {
        const std::string rename = "rename " + folder_ + "\\";
        const int replaced = FirstChange(ChangesOfARun(installer), [&](const std::string& change) {
            return change.rfind(rename, 0) == 0;
        });
        EXPECT_GT(replaced, 0) << "no file is replaced";
        Restore(app_.old_version);
        return replaced + 1;
    }

    // Holds a run of `installer` just before its change `change`.
    void StartPausedAt(Process* process, const std::string& installer, int change) {
        FaultEnvironment faults;
        faults.pause_at_change = std::to_string(change);
        faults.pause_file = pause_file_;
        ASSERT_TRUE(Start(process, installer, faults));
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(pause_file_); }))
            << "the run does not reach change " << change;
    }
    void Resume() { std::filesystem::remove(pause_file_); }

    void Restore(const Folder& folder) {
        std::filesystem::remove_all(std::filesystem::u8path(folder_));
        WriteFolder(folder_, folder);
    }

    // The folder as it is now, without patch.log: any temporary file or backup
    // folder left behind shows here.
    Folder Installed() const {
        Folder folder = ReadFolder(folder_);
        folder.files.erase("patch.log");
        return folder;
    }
    std::string Log() const { return ReadText(JoinPath(folder_, "patch.log")); }

    // The sweep: the folder at `start`, a run of `installer` ended just before
    // its 1st, 2nd, ... `changes`-th change; each time the next run puts back
    // what the cut run changed and installs the update.
    void ExpectEveryCutPutRight(const std::string& installer, const Folder& start, int changes,
                                const std::string& before) {
        for (int k = 1; k <= changes; ++k) {
            SCOPED_TRACE(before + "killed before change " + std::to_string(k));
            Restore(start);
            EXPECT_EQ(RunStoppedAt(installer, k), kStoppedExitCode);
            EXPECT_EQ(Run(installer), 0u) << Log();
            EXPECT_EQ(Differences(Installed(), app_.new_version), "");
        }
    }

    test::TempDir dir_;
    const std::string folder_;
    const std::string pause_file_ = dir_.File("paused");
    const DemoApp app_;
};

TEST_F(InterruptedInstaller, KilledAtAnyChangeTheNextRunInstallsTheUpdate) {
    const std::string installer = MakeInstaller("update.exe", 2);
    const int changes = static_cast<int>(ChangesOfARun(installer).size());
    ASSERT_GT(changes, 20);
    ExpectEveryCutPutRight(installer, app_.old_version, changes, "");
}

// The interrupted run's backup folder ("wz<hex>.tmp") in `folder`; empty when
// there is none.
std::string BackupFolderIn(const Folder& folder) {
    std::vector<std::string> paths = folder.empty;
    for (const auto& [path, content] : folder.files)
        paths.push_back(path);
    for (const std::string& path : paths) {
        const std::string top = path.substr(0, path.find('/'));
        if (top.rfind("wz", 0) == 0 && EndsWith(top, ".tmp")) return top;
    }
    return std::string();
}

// The recovery may be killed too, at any of its changes: the run after it still
// puts everything right. The first kill falls in each phase of the run, just
// before a change of its kind: some originals backed up, the new files written
// beside them, some deleted, the clean-up begun. The recovering run is killed at each
// change of the recovery (which ends with the removal of the interrupted run's
// backup folder) and at the first one after it: from there on it is a run like
// any other, which the sweep above covers.
TEST_F(InterruptedInstaller, RecoveryKilledAtAnyChangeIsDoneAgain) {
    const std::string installer = MakeInstaller("update.exe", 2);
    const std::vector<std::string> changes = ChangesOfARun(installer);
    const std::string in_folder = " " + folder_ + "\\";
    const std::pair<const char*, std::string> phases[] = {
        {"backing up", "copy" + in_folder + "data\\config.ini "},
        {"replacing", "rename" + in_folder},
        {"deleting", "rmdir" + in_folder + "cache"},  // a file is gone, a folder not yet
        {"cleaning up", "rmdir" + in_folder + "wz"},
    };
    for (const auto& [phase, start] : phases) {
        const int first = FirstChange(
            changes, [&](const std::string& change) { return change.rfind(start, 0) == 0; });
        ASSERT_GT(first, 0) << "no change of the " << phase << " phase: " << start;
        Restore(app_.old_version);
        ASSERT_EQ(RunStoppedAt(installer, first), kStoppedExitCode);
        const Folder cut = ReadFolder(folder_);
        const std::string backup = BackupFolderIn(cut);
        ASSERT_NE(backup, "") << "killed while " << phase << ", nothing to recover";
        const std::string removal = "rmdir" + in_folder + backup;
        const int recovery = FirstChange(
            ChangesOfARun(installer), [&](const std::string& change) { return change == removal; });
        ASSERT_GT(recovery, 0) << "killed while " << phase << ", the next run does not recover";
        ExpectEveryCutPutRight(installer, cut, recovery + 1,
                               std::string("killed while ") + phase + " (before change " +
                                   std::to_string(first) + "), then ");
    }
}

// Two installers on one folder: the second, started while the first is held
// half-way, changes nothing and says why (a box, or in Silent 2 the log); the
// first then ends as if alone.
struct SecondInstaller {
    const char* name;
    int silent_mode;
    std::vector<std::string> boxes;
};

class TwoInstallers : public InterruptedInstaller,
                      public ::testing::WithParamInterface<SecondInstaller> {};

TEST_P(TwoInstallers, TheSecondChangesNothingAndSaysWhy) {
    const SecondInstaller& c = GetParam();
    const std::string first = MakeInstaller("first.exe", 2);
    const std::string second = MakeInstaller("second.exe", c.silent_mode, StubPath());
    Process running;
    ASSERT_NO_FATAL_FAILURE(StartPausedAt(&running, first, HalfWay(first)));
    const Folder held = Installed();

    std::filesystem::remove(UserTempLog());
    Process other;
    ASSERT_TRUE(other.Start(second, dir_.path().string()));
    std::vector<Box> boxes;
    DWORD code = 259;
    ASSERT_TRUE(WaitForExitAnsweringBoxes(other, kRunPatienceMs, &code, &boxes));
    EXPECT_EQ(code, 1u);
    std::vector<std::string> texts;
    for (const Box& box : boxes)
        texts.push_back(box.text);
    std::vector<std::string> expected;
    for (const std::string& text : c.boxes)
        expected.push_back(Filled(text, {{"<log>", UserTempLog()}}));
    EXPECT_EQ(texts, expected);
    // The folder is the first run's: the second one's log is in the temporary folder.
    const std::string log = ReadText(UserTempLog());
    EXPECT_NE(log.find(kRunning), std::string::npos) << log;
    EXPECT_EQ(Differences(Installed(), held), "") << "the second installer changed the folder";

    Resume();
    ASSERT_TRUE(running.WaitForExit(kRunPatienceMs, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Differences(Installed(), app_.new_version), "");
    EXPECT_TRUE(EndsWith(Log(), kCompleted)) << Log();
}

const SecondInstaller kSecondInstallers[] = {
    {"Silent2LogsIt", 2, {}},
    {"Silent1ShowsIt",
     1,
     {"Another update of Demo App is running in this folder. Nothing was changed.",
      "The update was not installed.\r\nThe log is in <log>."}},
};

INSTANTIATE_TEST_SUITE_P(Cases, TwoInstallers, ::testing::ValuesIn(kSecondInstallers),
                         [](const ::testing::TestParamInfo<SecondInstaller>& info) {
                             return std::string(info.param.name);
                         });

// The user's session ends during a run: the window refuses to end it
// (WM_QUERYENDSESSION answers FALSE), and the run stops and rolls back as after
// a confirmed close, without asking anything.
struct SessionEndCase {
    const char* name;
    int silent_mode;
    std::vector<std::string> boxes;  // after the rollback
    DWORD exit_code;                 // kAnyExitCode: not checked
};
constexpr DWORD kAnyExitCode = 0xFFFFFFFF;

class SessionEnd : public InterruptedInstaller,
                   public ::testing::WithParamInterface<SessionEndCase> {};

// Sends WM_QUERYENDSESSION without waiting for the answer, which comes once
// the installer lets its messages through again.
struct QueryEndSession {
    bool answered = false;
    LRESULT answer = TRUE;

    static void CALLBACK Answered(HWND, UINT, ULONG_PTR data, LRESULT result) {
        auto* query = reinterpret_cast<QueryEndSession*>(data);
        query->answered = true;
        query->answer = result;
    }
    bool Send(HWND window) {
        return SendMessageCallbackA(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, &Answered,
                                    reinterpret_cast<ULONG_PTR>(this)) != 0;
    }
    // The answer arrives among this thread's messages.
    bool WaitForAnswer() {
        return WaitUntil([&] {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            return answered;
        });
    }
};

TEST_P(SessionEnd, DuringTheRunStopsAndRollsBack) {
    const SessionEndCase& c = GetParam();
    const std::string installer = MakeInstaller("update.exe", c.silent_mode);
    const int half_way = HalfWay(MakeInstaller("count.exe", 2));

    Process process;
    ASSERT_NO_FATAL_FAILURE(StartPausedAt(&process, installer, half_way));
    HWND window = FindTopWindow(process.id(), kWizardClass, false);
    ASSERT_NE(window, nullptr);
    QueryEndSession query;
    ASSERT_TRUE(query.Send(window));
    Resume();
    ASSERT_TRUE(query.WaitForAnswer()) << "the installer does not answer";
    ASSERT_EQ(query.answer, FALSE) << "the session may not end during the run";

    std::vector<Box> boxes;
    DWORD code = 259;
    ASSERT_TRUE(WaitForExitAnsweringBoxes(process, kRunPatienceMs, &code, &boxes))
        << "the installer does not end";
    std::vector<std::string> texts;
    for (const Box& box : boxes)
        texts.push_back(box.text);
    std::vector<std::string> expected;
    for (const std::string& text : c.boxes)
        expected.push_back(Filled(text, {{"<folder>", folder_}}));
    EXPECT_EQ(texts, expected);
    if (c.exit_code != kAnyExitCode) {
        EXPECT_EQ(code, c.exit_code);
    }
    EXPECT_EQ(Differences(Installed(), app_.old_version), "");
    const std::string log = Log();
    EXPECT_NE(log.find(kRollback), std::string::npos) << log;
    EXPECT_NE(log.find("Restoring "), std::string::npos) << "replaced files are put back";
    EXPECT_TRUE(EndsWith(log, kAborted)) << log;
}

// The session ends all the same (the user chose to end it, or the system
// forced it): the system ends the program once WM_ENDSESSION is answered, so
// the installer ends there itself, changing nothing more, with exit code 1.
// The run's journal is on disk: the next run of the installer puts back what
// this one changed, then installs the update.
TEST_F(InterruptedInstaller, SessionEndedAnywayIsPutRightByTheNextRun) {
    const std::string installer = MakeInstaller("update.exe", 0);
    const int half_way = HalfWay(MakeInstaller("count.exe", 2));

    Process process;
    ASSERT_NO_FATAL_FAILURE(StartPausedAt(&process, installer, half_way));
    HWND window = FindTopWindow(process.id(), kWizardClass, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP));
    Resume();
    DWORD code = 259;
    ASSERT_TRUE(process.WaitForExit(kRunPatienceMs, &code)) << "the installer does not end";
    EXPECT_EQ(code, 1u);
    EXPECT_NE(Differences(Installed(), app_.old_version), "") << "the run had changed files";

    EXPECT_EQ(Run(MakeInstaller("next.exe", 2, StubPath())), 0u) << Log();
    EXPECT_EQ(Differences(Installed(), app_.new_version), "");
    EXPECT_TRUE(EndsWith(Log(), kCompleted)) << Log();
}

const SessionEndCase kSessionEnds[] = {
    // The wizard's exit code does not tell its outcome yet; what a person sees
    // does: the window closes by itself once the folder is restored.
    {"Wizard", 0, {}, kAnyExitCode},
    {"Silent1", 1, {"The update was not installed.\r\nThe log is in <folder>\\patch.log."}, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SessionEnd, ::testing::ValuesIn(kSessionEnds),
                         [](const ::testing::TestParamInfo<SessionEndCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sp::wine
