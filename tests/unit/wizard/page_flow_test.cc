// The wizard's page flow on the recording view: which pages, which buttons, the
// license gate, the folder check, the start of the run and the close handler.
#include "wizard/page_flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "session/view.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "texts/lang.h"

namespace sp {
namespace {

const char kMessages[] =
    "TitleWelcome = Welcome to %s\r\n"
    "InfoWelcome = Update %s from %s to %s.\r\n"
    "TitleLicense = License\r\n"
    "TitleLicenseSmall = Please read\r\n"
    "TitleReleaseNotes = Notes\r\n"
    "TitleReleaseNotesSmall = Notes of %s %s\r\n"
    "TitleSelectFolder = Folder\r\n"
    "TitleSelectFolderSmall = Where is %s %s?\r\n"
    "CaptionSelectFolder = %s %s folder\r\n"
    "TitleUpdating = Updating\r\n"
    "TitleUpdatingSmall = Updating %s %s\r\n"
    "CaptionAbort = Abort\r\n"
    "CaptionClose = Close\r\n"
    "MsgFolderNotExist = Folder \"%s\" of %s is missing.\r\n"
    "MsgExitPromt = Really quit?\r\n";

class PageFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoadMessages(kMessages);
        session_.settings.ProductName = "Zed";
        session_.settings.OldVersion = "1.0";
        session_.settings.NewVersion = "2.0";
        session_.PageShown[PageProgress] = true;
    }
    void Pages(std::initializer_list<int> shown) {
        for (int page : shown)
            session_.PageShown[page] = true;
    }
    void Start() {
        for (int page = PageWelcome; page <= PageProgress; ++page) {
            if (session_.PageShown[page]) {
                session_.CurrentPage = page;
                break;
            }
        }
        ShowPage(session_);
    }
    bool Shown(Control panel) const { return view_.IsVisible(panel); }
    bool Enabled(Control c) const { return view_.IsEnabled(c); }

    test::TempDir dir_;
    test::RecordingView view_;
    Session session_{view_};
};

TEST_F(PageFlowTest, WalksThePagesThatAreOnWithTheirTitles) {
    Pages({PageWelcome, PageReleaseNotes, PageSelectFolder});
    view_.SetText(Control::FolderEdit, dir_.path().string());
    Start();
    EXPECT_EQ(session_.CurrentPage, PageWelcome);
    EXPECT_EQ(view_.Text(Control::TitleLabel), "Welcome to Zed");
    EXPECT_EQ(view_.Text(Control::SubtitleLabel), "");
    EXPECT_EQ(view_.Text(Control::WelcomeText), "Update Zed from 1.0 to 2.0.");
    EXPECT_TRUE(Shown(Control::WelcomePanel));
    EXPECT_FALSE(Shown(Control::ProgressPanel));
    EXPECT_FALSE(Enabled(Control::BackButton));
    EXPECT_TRUE(Enabled(Control::NextButton));

    OnNext(session_);  // the license page is off
    EXPECT_EQ(session_.CurrentPage, PageReleaseNotes);
    EXPECT_EQ(view_.Text(Control::SubtitleLabel), "Notes of Zed 2.0");
    EXPECT_TRUE(Shown(Control::NotesPanel));
    EXPECT_FALSE(Shown(Control::WelcomePanel));
    EXPECT_TRUE(Enabled(Control::BackButton));

    OnNext(session_);
    EXPECT_EQ(session_.CurrentPage, PageSelectFolder);
    EXPECT_EQ(view_.Text(Control::FolderCaption), "Zed 1.0 folder");
    EXPECT_EQ(view_.Text(Control::SubtitleLabel), "Where is Zed 1.0?");
    EXPECT_EQ(view_.folder_selections, 1);

    OnBack(session_);
    OnBack(session_);
    EXPECT_EQ(session_.CurrentPage, PageWelcome);
    OnBack(session_);
    EXPECT_EQ(session_.CurrentPage, PageWelcome);
}

TEST_F(PageFlowTest, LicenseGatesNext) {
    Pages({PageLicense, PageSelectFolder});
    Start();
    EXPECT_EQ(session_.CurrentPage, PageLicense);
    EXPECT_FALSE(Enabled(Control::BackButton));
    EXPECT_FALSE(Enabled(Control::NextButton));
    view_.checked[Control::AgreeRadio] = true;
    OnAgree(session_);
    EXPECT_TRUE(Enabled(Control::NextButton));
    view_.checked[Control::AgreeRadio] = false;
    OnNotAgree(session_);
    EXPECT_FALSE(Enabled(Control::NextButton));
    view_.checked[Control::AgreeRadio] = true;
    OnAgree(session_);
    OnNext(session_);
    EXPECT_EQ(session_.CurrentPage, PageSelectFolder);
    OnBack(session_);
    EXPECT_TRUE(Enabled(Control::NextButton));  // still agreed
}

TEST_F(PageFlowTest, ProgressPageChecksTheFolderThenStartsTheTimer) {
    const std::string sep(1, platform::kSeparator);
    const std::string good = dir_.path().string();
    const struct {
        std::string typed;
        bool starts;
        std::string stored;
    } cases[] = {
        {good + sep, true, good},
        {good, true, good},
        {good + sep + sep, true, good + sep},  // one separator stays; still the folder
        {"", false, ""},
        {good + sep + "missing", false, good + sep + "missing"},
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        session.settings.ProductName = "Zed";
        session.PageShown[PageProgress] = true;
        session.CurrentPage = PageProgress;
        view.SetText(Control::FolderEdit, c.typed);
        ShowPage(session);
        EXPECT_EQ(view.Text(Control::FolderEdit), c.stored) << c.typed;
        EXPECT_EQ(session.settings.TargetFolder, c.stored) << c.typed;
        EXPECT_EQ(view.run_timer, c.starts) << c.typed;
        if (c.starts) {
            EXPECT_TRUE(view.boxes.empty());
            EXPECT_EQ(view.Text(Control::TitleLabel), "Updating");
            EXPECT_EQ(view.Text(Control::SubtitleLabel), "Updating Zed ");
            EXPECT_EQ(session.settings.TargetFolder, c.stored);
            EXPECT_TRUE(view.IsVisible(Control::ProgressPanel));
            EXPECT_FALSE(view.IsVisible(Control::NextButton));
            EXPECT_FALSE(view.IsVisible(Control::BackButton));
            EXPECT_FALSE(view.IsVisible(Control::CancelButton));
            EXPECT_TRUE(view.IsVisible(Control::AbortButton));
            EXPECT_EQ(view.Text(Control::AbortButton), "Abort");
        } else {
            ASSERT_EQ(view.boxes.size(), 1u) << c.typed;
            EXPECT_EQ(view.boxes[0].text, "Folder \"" + c.stored + "\" of Zed is missing.");
            EXPECT_EQ(view.boxes[0].flags, kMbOk | kMbIconExclamation | kMbTaskModal);
            // Back to the folder page, even though it is off; Back stays disabled.
            EXPECT_EQ(session.CurrentPage, PageSelectFolder);
            EXPECT_TRUE(view.IsVisible(Control::FolderPanel));
            EXPECT_FALSE(view.IsEnabled(Control::BackButton));
            EXPECT_TRUE(view.IsEnabled(Control::NextButton));
        }
    }
}

TEST_F(PageFlowTest, CloseAsksUntilTheRunHasFinished) {
    session_.settings.WriteLog = true;
    session_.settings.TargetFolder = dir_.path().string();
    session_.run.LogText = "some log";
    session_.Package =
        std::make_unique<TUnzip>(dir_.Write("i.exe", test::MakeZip({{"install", "x"}})));

    view_.answers = {kIdNo};
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_NE(session_.Package, nullptr);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Really quit?");
    EXPECT_EQ(view_.boxes[0].flags, kMbYesNo | kMbIconQuestion);

    view_.answers = {kIdYes};
    EXPECT_TRUE(ConfirmClose(session_));
    EXPECT_EQ(session_.Package, nullptr);
    std::string written;
    EXPECT_TRUE(platform::ReadWholeFile(dir_.File("patch.log"), &written));
    EXPECT_EQ(written, "some log");  // the run's own log, not the window's

    // After the run nothing is asked.
    session_.state.RunFinished = true;
    view_.boxes.clear();
    EXPECT_TRUE(ConfirmClose(session_));
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PageFlowTest, CloseConfirmedDuringTheRunStopsItFirst) {
    session_.state.RunInProgress = true;
    session_.Package =
        std::make_unique<TUnzip>(dir_.Write("i.exe", test::MakeZip({{"install", "x"}})));
    view_.answers = {kIdYes};
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_NE(session_.Package, nullptr);  // the run still needs it
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    // A second close request while the run winds down is not asked again.
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_EQ(view_.boxes.size(), 1u);
}

TEST_F(PageFlowTest, ButtonsAndLinks) {
    OnCancel(session_);
    EXPECT_EQ(view_.close_requests, 1);
    OnAbortOrClose(session_);
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_EQ(view_.close_requests, 1);
    session_.state.RunFinished = true;
    OnAbortOrClose(session_);
    EXPECT_EQ(view_.close_requests, 2);

    OnDetails(session_);
    EXPECT_TRUE(view_.IsVisible(Control::DetailsLog));
    EXPECT_FALSE(view_.IsVisible(Control::DetailsButton));
}

TEST_F(PageFlowTest, BrowseOpensOnTheFolderAndKeepsTextOnCancel) {
    const std::string sep(1, platform::kSeparator);
    session_.settings.TargetFolder = dir_.path().string() + sep;
    view_.SetText(Control::FolderEdit, "typed by the user");
    BrowseForFolder(session_);  // cancelled
    EXPECT_EQ(view_.chooser_title, "Please select folder");
    EXPECT_EQ(view_.chooser_initial, dir_.path().string());
    EXPECT_EQ(view_.Text(Control::FolderEdit), "typed by the user");
    view_.chooser_answer = "/chosen";
    BrowseForFolder(session_);
    EXPECT_EQ(view_.Text(Control::FolderEdit), "/chosen");
    EXPECT_EQ(session_.settings.TargetFolder, dir_.path().string() + sep);
}

}  // namespace
}  // namespace sp
