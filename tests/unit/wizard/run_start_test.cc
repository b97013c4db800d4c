// The run as the window starts it: the run timer's tick of the wizard and the
// silent start, on real folders with the recording view.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "engine/paths.h"
#include "engine/run.h"
#include "support/engine_fixture.h"
#include "wizard/page_flow.h"

namespace sp {
namespace {

const std::string kOld = "old content of a file that the update patches\n";
const std::string kNew = "new content of a file that the update has patched\n";

class RunStartTest : public test::EngineTest {};

TEST_F(RunStartTest, TheTimerTickRunsTheUpdateOnceAndAbortBecomesClose) {
    Install("a.txt", kOld);
    Patch("a.txt", kOld, kNew);
    Open();
    session_.PageShown[PageProgress] = true;
    session_.CurrentPage = PageProgress;
    SetTypedFolder(session_, session_.settings.TargetFolder);
    ShowPage(session_);
    ASSERT_TRUE(view_.run_timer);
    EXPECT_EQ(view_.shown.default_control, PageControl::kNone);  // Enter never aborts
    OnRunTick(session_);
    EXPECT_FALSE(view_.run_timer);
    EXPECT_EQ(Content("a.txt"), kNew);
    EXPECT_TRUE(session_.state.RunFinished);
    EXPECT_FALSE(session_.state.RunInProgress);
    EXPECT_EQ(view_.shown.abort_caption, "Close");
    EXPECT_EQ(view_.shown.title, "Completed");
    EXPECT_TRUE(view_.shown.abort.shown && view_.shown.abort.enabled);
    EXPECT_EQ(view_.shown.default_control, PageControl::kAbortOrClose);  // Enter closes
    EXPECT_EQ(view_.close_requests, 0);
    EXPECT_EQ(ExitCodeFor(session_.outcome), kExitInstalled);

    // A late tick does not run the update again.
    const std::string log = run_.LogText;
    OnRunTick(session_);
    EXPECT_EQ(run_.LogText, log);
}

TEST_F(RunStartTest, ConfirmedStopInSilentModeOne) {
    Install("a.txt", kOld);
    Install("b.txt", kOld);
    Patch("a.txt", kOld, kNew);
    Patch("b.txt", kOld, kNew);
    Open();
    s_.SilentMode = 1;
    // The user asks to stop while the first file is patched.
    view_.on_messages = [&] {
        if (run_.CurrentPhase == PhasePatching && view_.boxes.empty())
            session_.state.StopRequested = true;
    };
    view_.answers = {Answer::kYes};
    RunSilent(session_);
    EXPECT_EQ(ExitCodeFor(session_.outcome), 1);
    EXPECT_EQ(Content("a.txt"), kOld);
    EXPECT_EQ(Content("b.txt"), kOld);
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[0].text, "Stop?");
    EXPECT_EQ(view_.boxes[1].text, "Not installed.");
    EXPECT_EQ(view_.boxes[1].question, Question::kError);
    EXPECT_TRUE(view_.hidden);
    EXPECT_EQ(view_.close_requests, 1);
}

TEST_F(RunStartTest, CloseWhileFinishingAsksNothingAndLetsTheFinishEnd) {
    for (bool stopped : {true, false}) {
        ResetTarget();
        Install("a.txt", kOld);
        Install("b.txt", kOld);
        entries_.clear();
        Patch("a.txt", kOld, kNew);
        if (stopped)
            entries_.push_back({"update/b.txt", "damaged"});
        else
            Patch("b.txt", kOld, kNew);
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.SilentMode = 2;
        session.state.RunInProgress = true;
        // The close box is pressed while the finish walks: the run is ending
        // already, and nobody is asked whether to stop it.
        bool closed = false;
        view.on_messages = [&] {
            if (session.state.Finishing && !closed) {
                closed = true;
                const size_t boxes = view.boxes.size();
                EXPECT_FALSE(ConfirmClose(session));
                EXPECT_EQ(view.boxes.size(), boxes) << "asked while the run finishes";
            }
        };
        FinishRun(session, RunUpdate(session));
        EXPECT_TRUE(closed) << stopped;
        EXPECT_TRUE(session.state.CloseAfterRun) << stopped;
        const std::string version = stopped ? kOld : kNew;
        EXPECT_EQ(Content("a.txt"), version) << stopped;
        EXPECT_EQ(Content("b.txt"), version) << stopped;
        EXPECT_FALSE(platform::FolderExists(JoinPath(s_.TargetFolder, session.run.BackupFolder)))
            << stopped;
        EXPECT_EQ(view.shown.title, stopped ? "Aborted" : "Completed");
        EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

// A folder that cannot be used ends the silent start before anything changes:
// SilentMode 1 says so by a box; SilentMode 2 keeps nobody waiting, with a notice
// and a line of the log instead.
TEST_F(RunStartTest, SilentRunChecksTheFolderFirst) {
    const struct {
        const char* folder;
        int mode;
        const char* text;
    } cases[] = {
        {"", 1, "No folder."},
        {"missing", 1, "Folder <missing> is missing."},
        {"", 2, "No folder."},
        {"missing", 2, "Folder <missing> is missing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + ", mode " + std::to_string(c.mode));
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.TargetFolder = c.folder[0] ? At(c.folder) : "";
        session.settings.SilentMode = c.mode;
        RunSilent(session);
        EXPECT_EQ(session.outcome, ProgramOutcome::kNoFolder);
        EXPECT_EQ(ExitCodeFor(session.outcome), kExitNotInstalled);
        EXPECT_TRUE(session.end_now);
        std::string text = c.text;
        if (c.folder[0]) text.replace(text.find("<missing>"), 9, At(c.folder));
        if (c.mode == 1) {
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].text, text);
            EXPECT_EQ(view.boxes[0].question, Question::kError);
            EXPECT_TRUE(view.notices.empty());
            EXPECT_EQ(session.run.LogText, "");
        } else {
            // One line, and the log that keeps it where nobody reads standard error.
            EXPECT_TRUE(view.boxes.empty());
            EXPECT_EQ(view.notices,
                      std::vector<std::string>{text + " The log is in " + TempLogPath() + "."});
            EXPECT_EQ(session.run.LogText, text + "\r\n");
            EXPECT_EQ(TempLog(), text + "\r\n");
        }
        EXPECT_FALSE(view.hidden);
    }
}

// The exit code tells the outcome, the same in the wizard (the run timer's tick)
// and in the silent modes: 0 installed, 2 installed with failures ignored, 1 not
// installed, a rollback that could not put every file back included. Nothing
// run (a cancelled wizard) is not installed either.
TEST_F(RunStartTest, ExitCodeTellsTheOutcome) {
    EXPECT_EQ(ExitCodeFor(session_.outcome), kExitNotInstalled);
    const struct {
        const char* what;
        bool damaged;
        std::optional<Answer> answer;  // to the failure; none asked without one
        bool restore_fails;
        ProgramOutcome outcome;
        int exit_code;
        const char* b_content;
    } cases[] = {
        {"clean", false, std::nullopt, false, ProgramOutcome::kInstalled, kExitInstalled, "new"},
        {"failure ignored", true, Answer::kIgnore, false, ProgramOutcome::kInstalledWithProblems,
         kExitInstalledWithProblems, "old"},
        {"failure stops", true, Answer::kAbort, false, ProgramOutcome::kRolledBack,
         kExitNotInstalled, "old"},
        // Both files changed, then an added file fails; nothing can be put back.
        {"rollback cannot put a file back", false, Answer::kAbort, true,
         ProgramOutcome::kRollbackIncomplete, kExitNotInstalled, "new"},
    };
    for (int mode : {0, 1, 2}) {
        for (const auto& c : cases) {
            // SilentMode 2 asks nothing: a failure stops the run.
            if (mode == 2 && c.answer == Answer::kIgnore) continue;
            SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
            ResetTarget();
            Install("a.txt", kOld);
            Install("b.txt", kOld);
            entries_.clear();
            Patch("a.txt", kOld, kNew);
            if (c.damaged)
                entries_.push_back({"update/b.txt", "damaged"});
            else
                Patch("b.txt", kOld, kNew);
            if (c.restore_fails) {
                test::ZipEntry broken{"add/z.txt", "data"};
                broken.crc = 1;
                entries_.push_back(broken);
            }
            Open();
            auto own = TakeSession();
            Session& session = own->session;
            test::RecordingView& view = own->view;
            session.settings.SilentMode = mode;
            if (c.answer) view.answers = {*c.answer};
            if (c.restore_fails) {
                // From the rollback on, no change to the disk succeeds.
                view.on_messages = [&] {
                    if (session.state.Finishing && platform::Faults().stop_at_change == 0)
                        platform::Faults().stop_at_change = platform::Faults().changes + 1;
                };
            }
            if (mode == 0) {
                OnRunTick(session);
            } else {
                RunSilent(session);
            }
            platform::Faults() = platform::FaultPlan();
            EXPECT_EQ(session.outcome, c.outcome);
            EXPECT_EQ(ExitCodeFor(session.outcome), c.exit_code);
            EXPECT_EQ(session.run.RestoreFailed, c.restore_fails);
            EXPECT_EQ(Content("a.txt"),
                      c.exit_code == kExitNotInstalled && !c.restore_fails ? kOld : kNew);
            EXPECT_EQ(Content("b.txt"), std::string(c.b_content) == "new" ? kNew : kOld);
        }
    }
}

TEST_F(RunStartTest, SilentModeOneResultBoxes) {
    const struct {
        bool damaged;
        std::optional<Answer> answer;
        const char* box;
        Question question;
        int exit_code;
    } cases[] = {
        {false, std::nullopt, "All done.", Question::kInformation, 0},
        {true, Answer::kIgnore, "Done with errors.", Question::kError, 2},
        {true, Answer::kAbort, "Not installed.", Question::kError, 1},
    };
    for (const auto& c : cases) {
        ResetTarget();
        Install("a.txt", kOld);
        entries_.clear();
        if (c.damaged)
            entries_.push_back({"update/a.txt", "damaged"});
        else
            Patch("a.txt", kOld, kNew);
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.SilentMode = 1;
        if (c.answer) view.answers = {*c.answer};
        RunSilent(session);
        EXPECT_EQ(ExitCodeFor(session.outcome), c.exit_code) << c.box;
        ASSERT_FALSE(view.boxes.empty());
        EXPECT_EQ(view.boxes.back().text, c.box);
        EXPECT_EQ(view.boxes.back().question, c.question);
        EXPECT_EQ(view.close_requests, 1);
        EXPECT_EQ(view.shown.abort_caption, "Close");
    }
}

// SilentMode 2 that does not install says why in one line (standard error on
// Linux), and where the log is; the log goes into the folder only when the run
// was allowed to change it, else into the user's temporary folder.
TEST_F(RunStartTest, SilentTwoSaysWhyNothingWasInstalled) {
    enum Cause { kUnknownVersion, kAnotherRun, kNotWritable, kItemFails };
    const struct {
        Cause cause;
        bool write_log;
        const char* line;  // <folder> and <a> stand for the paths
        bool log_in_folder;
        ProgramOutcome outcome;
    } cases[] = {
        {kUnknownVersion, true, "<folder>: Unknown Zed.", false, ProgramOutcome::kUnknownVersion},
        {kUnknownVersion, false, "<folder>: Unknown Zed.", false, ProgramOutcome::kUnknownVersion},
        {kAnotherRun, true,
         "<folder>: Another update of Zed is running in this folder. Nothing was changed.", false,
         ProgramOutcome::kAnotherRun},
        {kNotWritable, true,
         "You may not make changes in the folder <folder>. Nothing was changed.", false,
         ProgramOutcome::kFolderRefused},
        {kItemFails, true, "<a>: corrupt patch", true, ProgramOutcome::kRolledBack},
        {kItemFails, false, "<a>: corrupt patch", false, ProgramOutcome::kRolledBack},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cause) + (c.write_log ? ", log on" : ", log off"));
        ResetTarget();
        EmptyUserTemp();
        Install("a.txt", c.cause == kUnknownVersion ? "other" : kOld);
        Install("patch.log", "the user's own file");
        entries_.clear();
        if (c.cause == kItemFails)
            entries_.push_back({"update/a.txt", "damaged"});
        else
            Patch("a.txt", kOld, kNew);
        List("old.files", {DigestLine(kOld, "a.txt")});
        List("new.files", {DigestLine(kNew, "a.txt")});
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        session.settings.SilentMode = 2;
        session.settings.SmartVersionCheck = true;
        session.settings.WriteLog = c.write_log;
        // Another installer holds the folder: a thread that keeps the lock until
        // told (on Windows a lock of this thread would be its own).
        std::promise<void> locked, release;
        std::thread other;
        if (c.cause == kAnotherRun) {
            other = std::thread([&] {
                platform::FolderLock lock;
                EXPECT_TRUE(platform::LockFolder(s_.TargetFolder, &lock));
                locked.set_value();
                release.get_future().wait();
            });
            locked.get_future().wait();
        }
        if (c.cause == kNotWritable) platform::Faults().locked = s_.TargetFolder;
        RunSilent(session);
        platform::Faults() = platform::FaultPlan();
        if (other.joinable()) {
            release.set_value();
            other.join();
        }
        EXPECT_EQ(session.outcome, c.outcome);
        EXPECT_EQ(ExitCodeFor(session.outcome), kExitNotInstalled);
        std::string line = c.line;
        if (line.find("<folder>") != std::string::npos)
            line.replace(line.find("<folder>"), 8, s_.TargetFolder);
        if (line.find("<a>") != std::string::npos) line.replace(line.find("<a>"), 3, At("a.txt"));
        const std::string log_path = c.log_in_folder ? At("patch.log") : TempLogPath();
        EXPECT_EQ(own->view.notices,
                  std::vector<std::string>{line + " The log is in " + log_path + "."});
        EXPECT_TRUE(ConfirmClose(session));
        EXPECT_EQ(Content("a.txt"), c.cause == kUnknownVersion ? "other" : kOld);
        if (c.log_in_folder) {
            EXPECT_EQ(Content("patch.log"), session.run.LogText);
            EXPECT_EQ(TempLog(), "<missing>");
        } else {
            EXPECT_EQ(Content("patch.log"), "the user's own file");
            EXPECT_EQ(TempLog(), session.run.LogText);
        }
        // A folder that was not changed is not said to be put back.
        const bool refused = c.cause != kItemFails;
        EXPECT_EQ(session.run.LogText.find("rollback") == std::string::npos, refused);
    }
}

// A wizard whose folder was refused (not the old version, another run, no right
// to change it) has changed nothing: after the box it asks for the folder again,
// and a right folder then updates.
TEST_F(RunStartTest, WizardAsksAgainForARefusedFolder) {
    std::filesystem::create_directories(dir_.path() / "elsewhere");
    const std::string wrong = (dir_.path() / "elsewhere").string();
    const std::string right = s_.TargetFolder;
    Install("a.txt", kOld);
    Patch("a.txt", kOld, kNew);
    List("old.files", {DigestLine(kOld, "a.txt")});
    List("new.files", {DigestLine(kNew, "a.txt")});
    Open();
    s_.SmartVersionCheck = true;
    s_.WriteLog = true;
    session_.PageShown[PageSelectFolder] = true;
    session_.PageShown[PageProgress] = true;
    session_.CurrentPage = PageSelectFolder;
    ShowPage(session_);
    SetTypedFolder(session_, wrong);
    TakeAction(session_, PageAction::kNext);
    ASSERT_TRUE(view_.run_timer);
    OnRunTick(session_);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Unknown Zed.");
    EXPECT_EQ(view_.shown.page, PageSelectFolder);
    EXPECT_EQ(view_.shown.folder, wrong);
    EXPECT_TRUE(view_.shown.next.enabled);
    EXPECT_FALSE(session_.state.RunFinished);
    EXPECT_EQ(ExitCodeFor(session_.outcome), kExitNotInstalled);
    EXPECT_TRUE(std::filesystem::is_empty(wrong));

    SetTypedFolder(session_, right);
    TakeAction(session_, PageAction::kNext);
    OnRunTick(session_);
    EXPECT_EQ(ExitCodeFor(session_.outcome), kExitInstalled) << session_.run.LogText;
    EXPECT_EQ(Content("a.txt"), kNew);
    EXPECT_TRUE(ConfirmClose(session_));
    // The log is the one of the run that updated, in its folder.
    EXPECT_EQ(view_.shown.page, PageProgress);
    EXPECT_EQ(Content("patch.log").find(wrong), std::string::npos);
    EXPECT_NE(Content("patch.log").find("Finished"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(wrong));
}

}  // namespace
}  // namespace sp
