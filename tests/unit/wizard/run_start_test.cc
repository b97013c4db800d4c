// The run as the window starts it: the run timer's tick of the wizard and the
// silent start, on real folders with the recording view.
#include <gtest/gtest.h>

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
    view_.run_timer = true;
    view_.SetText(Control::AbortButton, "Abort");
    OnRunTick(session_);
    EXPECT_FALSE(view_.run_timer);
    EXPECT_EQ(Content("a.txt"), kNew);
    EXPECT_TRUE(session_.state.RunFinished);
    EXPECT_FALSE(session_.state.RunInProgress);
    EXPECT_EQ(view_.Text(Control::AbortButton), "Close");
    EXPECT_EQ(view_.Text(Control::TitleLabel), "Completed");
    EXPECT_EQ(view_.close_requests, 0);
    EXPECT_EQ(session_.ExitCode, 0);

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
    view_.answers = {kIdYes};
    RunSilent(session_);
    EXPECT_EQ(session_.ExitCode, 1);
    EXPECT_EQ(Content("a.txt"), kOld);
    EXPECT_EQ(Content("b.txt"), kOld);
    ASSERT_EQ(view_.boxes.size(), 2u);
    EXPECT_EQ(view_.boxes[0].text, "Stop?");
    EXPECT_EQ(view_.boxes[1].text, "Not installed.");
    EXPECT_EQ(view_.boxes[1].flags, kMbTaskModal | kMbIconError);
    EXPECT_TRUE(view_.hidden);
    EXPECT_EQ(view_.close_requests, 1);
}

TEST_F(RunStartTest, CloseConfirmedWhileFinishingLetsTheFinishEnd) {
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
        // The close box is pressed, and confirmed, while the finish walks.
        bool closed = false;
        view.on_messages = [&] {
            if (session.state.Finishing && !closed) {
                closed = true;
                view.answers = {kIdYes};
                EXPECT_FALSE(ConfirmClose(session));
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
        EXPECT_EQ(view.Text(Control::TitleLabel), stopped ? "Aborted" : "Completed");
        EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
}

TEST_F(RunStartTest, SilentRunChecksTheFolderFirst) {
    const struct {
        const char* folder;
        const char* box;
    } cases[] = {
        {"", "No folder."},
        {"missing", "Folder missing is missing."},
    };
    for (const auto& c : cases) {
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.TargetFolder = c.folder[0] ? At(c.folder) : "";
        session.settings.SilentMode = 2;
        RunSilent(session);
        EXPECT_EQ(session.ExitCode, 1);
        EXPECT_TRUE(session.EndNow);
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].text,
                  c.folder[0] ? "Folder " + At(c.folder) + " is missing." : std::string(c.box));
        EXPECT_EQ(view.boxes[0].flags, kMbTaskModal | kMbIconError);
        EXPECT_EQ(view.log, "");
    }
}

TEST_F(RunStartTest, SilentModeOneResultBoxes) {
    const struct {
        bool damaged;
        int answer;
        const char* box;
        uint32_t flags;
        int exit_code;
    } cases[] = {
        {false, 0, "All done.", kMbTaskModal | kMbIconInformation, 0},
        {true, kIdIgnore, "Done with errors.", kMbTaskModal | kMbIconError, 0},
        {true, kIdAbort, "Not installed.", kMbTaskModal | kMbIconError, 1},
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
        if (c.answer) view.answers = {c.answer};
        RunSilent(session);
        EXPECT_EQ(session.ExitCode, c.exit_code) << c.box;
        ASSERT_FALSE(view.boxes.empty());
        EXPECT_EQ(view.boxes.back().text, c.box);
        EXPECT_EQ(view.boxes.back().flags, c.flags);
        EXPECT_EQ(view.close_requests, 1);
        EXPECT_EQ(view.Text(Control::AbortButton), "Close");
    }
}

}  // namespace
}  // namespace sp
