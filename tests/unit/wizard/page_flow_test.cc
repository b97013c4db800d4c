// The wizard's page flow on the recording view: which pages, which buttons, the
// license gate, the folder check, the start of the run and the close handler.
#include "wizard/page_flow.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "session/view.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "texts/lang.h"

namespace sp {
namespace {

// Message table loaded by SetUp, one key per line with CRLF endings; the flow fills the %s slots
// from the session settings, so TitleSelectFolderSmall with ProductName "Zed" and OldVersion "1.0"
// becomes "Where is Zed 1.0?".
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

// Each test gets a fresh temporary folder, a recording view that keeps the last page model, boxes
// and close requests, and a session wired to that view.
class PageFlowTest : public ::testing::Test {
  protected:
    // Turning the progress page on here means every test has at least one shown page for Start to
    // find.
    void SetUp() override {
        LoadMessages(kMessages);
        session_.settings.ProductName = "Zed";
        session_.settings.OldVersion = "1.0";
        session_.settings.NewVersion = "2.0";
        session_.PageShown[PageProgress] = true;
    }
    // Only switches pages on, never off, so the progress page from SetUp stays shown whatever is
    // listed.
    void Pages(std::initializer_list<int> shown) {
        for (int page : shown)
            session_.PageShown[page] = true;
    }
    // Opens on the first shown page in order from PageWelcome to PageProgress, as the wizard's own
    // start would; PageProgress is on from SetUp, so the loop always stops on some page.
    void Start() {
        for (int page = PageWelcome; page <= PageProgress; ++page) {
            if (session_.PageShown[page]) {
                session_.CurrentPage = page;
                break;
            }
        }
        ShowPage(session_);
    }
    // The recording view keeps only the latest model, so this reflects the most recent ShowPage or
    // action.
    const PageModel& Shown() const { return view_.shown; }

    // A real, existing folder, so folder checks against it pass.
    test::TempDir dir_;
    test::RecordingView view_;
    // Holds view_ by reference; members are built in declaration order, so view_ must stay
    // declared before session_.
    Session session_{view_};
};

// The model of each page as the view gets it: titles, body, buttons, what
// Enter chooses and where the focus goes.
TEST_F(PageFlowTest, WalksThePagesThatAreOnWithTheirModels) {
    // The license page stays off, so Next from welcome skips it; the folder field gets an existing
    // folder.
    Pages({PageWelcome, PageReleaseNotes, PageSelectFolder});
    session_.page.folder = dir_.path().string();
    Start();
    // Only the fields that differ per page; the lambda below fixes the rest: Back, Next and Cancel
    // shown, Abort hidden, Next and Cancel enabled, Enter on Next.
    struct Expected {
        int page;
        const char* title;
        const char* subtitle;
        const char* body;
        bool back;
        PageControl focus;
    };
    // SCOPED_TRACE tags any failure with the page number being checked.
    auto check = [this](const Expected& e) {
        SCOPED_TRACE(e.page);
        const PageModel& m = Shown();
        EXPECT_EQ(session_.CurrentPage, e.page);
        EXPECT_EQ(m.page, e.page);
        EXPECT_EQ(m.title, e.title);
        EXPECT_EQ(m.subtitle, e.subtitle);
        EXPECT_EQ(m.body, e.body);
        EXPECT_TRUE(m.back.shown && m.next.shown && m.cancel.shown);
        EXPECT_FALSE(m.abort.shown);
        EXPECT_EQ(m.back.enabled, e.back);
        EXPECT_TRUE(m.next.enabled && m.cancel.enabled);
        EXPECT_EQ(m.default_control, PageControl::kNext);
        EXPECT_EQ(m.focus, e.focus);
    };
    // Welcome has no small title, so the subtitle is empty; InfoWelcome takes product, old and new
    // version, giving "Update Zed from 1.0 to 2.0."; Back is disabled on the first shown page.
    const Expected welcome{PageWelcome, "Welcome to Zed",  "", "Update Zed from 1.0 to 2.0.",
                           false,       PageControl::kNone};
    check(welcome);
    TakeAction(session_, PageAction::kNext);  // the license page is off
    // The release-notes subtitle takes the new version ("Notes of Zed 2.0") and the page has no
    // body text.
    check({PageReleaseNotes, "Notes", "Notes of Zed 2.0", "", true, PageControl::kNone});
    TakeAction(session_, PageAction::kNext);
    // The folder page takes the old version and puts the focus on the folder field.
    check({PageSelectFolder, "Folder", "Where is Zed 1.0?", "Zed 1.0 folder", true,
           PageControl::kFolder});
    // The visit counter rises on each page shown; it is read here to prove each Back re-renders
    // exactly once.
    const int visit = Shown().visit;
    TakeAction(session_, PageAction::kBack);
    TakeAction(session_, PageAction::kBack);
    check(welcome);
    EXPECT_EQ(Shown().visit, visit + 2);
    TakeAction(session_, PageAction::kBack);  // Back is off on the first page
    check(welcome);
    // The ignored Back caused no new display, so the counter stays at two above.
    EXPECT_EQ(Shown().visit, visit + 2);
}

TEST_F(PageFlowTest, LicenseGatesNext) {
    // The license page is the first shown, so Back is disabled there as well as Next.
    Pages({PageLicense, PageSelectFolder});
    Start();
    EXPECT_EQ(Shown().page, PageLicense);
    EXPECT_FALSE(Shown().back.enabled);
    EXPECT_FALSE(Shown().next.enabled);
    EXPECT_FALSE(Shown().agreed);
    // Enter means the agreement while Next waits for it, never Cancel.
    EXPECT_EQ(Shown().default_control, PageControl::kAgree);
    TakeAction(session_, PageAction::kNext);  // Next is off: nothing moves, whoever presses it
    EXPECT_EQ(session_.CurrentPage, PageLicense);
    // Agreeing enables Next and moves Enter onto it.
    TakeAction(session_, PageAction::kAgree);
    EXPECT_TRUE(Shown().agreed);
    EXPECT_TRUE(Shown().next.enabled);
    EXPECT_EQ(Shown().default_control, PageControl::kNext);
    // Withdrawing the agreement undoes both again.
    TakeAction(session_, PageAction::kNotAgree);
    EXPECT_FALSE(Shown().agreed);
    EXPECT_FALSE(Shown().next.enabled);
    TakeAction(session_, PageAction::kAgree);
    TakeAction(session_, PageAction::kNext);
    EXPECT_EQ(session_.CurrentPage, PageSelectFolder);
    // The agreement lives in the session, so revisiting the license page does not reset it.
    TakeAction(session_, PageAction::kBack);
    EXPECT_TRUE(Shown().agreed);  // still agreed
    EXPECT_TRUE(Shown().next.enabled);
}

TEST_F(PageFlowTest, ProgressPageChecksTheFolderThenStartsTheTimer) {
    // Paths are built with the platform's separator so the cases hold on each system.
    const std::string sep(1, platform::kSeparator);
    const std::string good = dir_.path().string();
    const std::string file = good + sep + "file.txt";
    // A plain file at a full path, which the folder check must refuse as not being a folder.
    ASSERT_TRUE(platform::WriteWholeFile(file, "not a folder"));
    const std::string please = "Please enter the folder where Zed is installed.";
    // Trailing separators are trimmed one at a time: good plus one separator stores good, good
    // plus two stores good plus one; refused text is still stored as typed.
    const struct {
        std::string typed;
        bool starts;
        std::string stored;
        std::string box;
        bool folder_page = false;  // on: the folder may have been typed
    } cases[] = {
        {good + sep, true, good, ""},
        {good, true, good, ""},
        {good + sep + sep, true, good + sep, ""},  // one separator stays; still the folder
        {"", false, "", please},
        {good + sep + "missing", false, good + sep + "missing",
         "Folder \"" + good + sep + "missing\" of Zed is missing."},
        {file, false, file, "\"" + file + "\" is a file, not a folder. " + please},
        // A name without its path: refused where it may have been typed; a
        // package's own folder setting is taken as before.
        {"app", false, "app",
         "\"app\" is not a full path. Please enter the whole path of the folder where Zed is "
         "installed.",
         true},
        {"app", false, "app", "Folder \"app\" of Zed is missing."},
    };
    // Each case gets its own view and session so boxes and timer flags cannot leak between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test::RecordingView view;
        Session session(view);
        session.settings.ProductName = "Zed";
        // The folder page is on only where the folder may have been typed, which decides how a
        // bare name is judged.
        session.PageShown[PageSelectFolder] = c.folder_page;
        session.PageShown[PageProgress] = true;
        // Starting straight on the progress page, as Next from the last page before it would.
        session.CurrentPage = PageProgress;
        // ShowPage of the progress page checks this text before it starts anything.
        SetTypedFolder(session, c.typed);
        ShowPage(session);
        const PageModel& m = view.shown;
        // The checked text goes both to the model and to TargetFolder, even when it is refused.
        EXPECT_EQ(m.folder, c.stored) << c.typed;
        EXPECT_EQ(session.settings.TargetFolder, c.stored) << c.typed;
        EXPECT_EQ(view.run_timer, c.starts) << c.typed;
        if (c.starts) {
            EXPECT_TRUE(view.boxes.empty());
            EXPECT_EQ(m.page, PageProgress);
            EXPECT_EQ(m.title, "Updating");
            // This session sets no NewVersion, so the second %s of TitleUpdatingSmall is empty and
            // a blank remains.
            EXPECT_EQ(m.subtitle, "Updating Zed ");
            // During the run only Abort is offered.
            EXPECT_FALSE(m.next.shown || m.back.shown || m.cancel.shown);
            EXPECT_TRUE(m.abort.shown && m.abort.enabled);
            EXPECT_EQ(m.abort_caption, "Abort");
            EXPECT_EQ(m.default_control, PageControl::kNone);  // Enter never aborts
        } else {
            // A refused folder gives exactly one warning box and no timer.
            ASSERT_EQ(view.boxes.size(), 1u) << c.typed;
            EXPECT_EQ(view.boxes[0].text, c.box);
            EXPECT_EQ(view.boxes[0].question, Question::kWarning);
            // Back to the folder page, even where it is off; Back stays disabled.
            EXPECT_EQ(session.CurrentPage, PageSelectFolder);
            EXPECT_EQ(m.page, PageSelectFolder);
            EXPECT_EQ(m.focus, PageControl::kFolder);
            EXPECT_FALSE(m.back.enabled);
            EXPECT_TRUE(m.next.enabled);
        }
    }
}

// WriteLog with a TargetFolder and FolderAccepted lets a confirmed close write the run's log into
// that folder.
TEST_F(PageFlowTest, CloseAsksUntilTheRunHasFinished) {
    session_.settings.WriteLog = true;
    session_.settings.TargetFolder = dir_.path().string();
    session_.run.LogText = "some log";
    session_.run.FolderAccepted = true;
    session_.Package =
        std::make_unique<UpdatePackage>(dir_.Write("i.exe", test::MakeZip({{"install", "x"}})));

    // The view answers the next box from this queue; No keeps the window open and the package in
    // place.
    view_.answers = {Answer::kNo};
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_NE(session_.Package, nullptr);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Really quit?");
    EXPECT_EQ(view_.boxes[0].question, Question::kYesNo);

    // Yes closes: the package is released and LogText lands in patch.log.
    view_.answers = {Answer::kYes};
    EXPECT_TRUE(ConfirmClose(session_));
    EXPECT_EQ(session_.Package, nullptr);
    std::string written;
    EXPECT_TRUE(platform::ReadWholeFile(dir_.File("patch.log"), &written));
    EXPECT_EQ(written, "some log");  // the run's own log, not the window's

    // After the run nothing is asked.
    session_.state.RunFinished = true;
    // Cleared so the check below sees only boxes from the next call.
    view_.boxes.clear();
    EXPECT_TRUE(ConfirmClose(session_));
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(PageFlowTest, CloseConfirmedDuringTheRunStopsItFirst) {
    // With a run in progress a confirmed close cannot end at once.
    session_.state.RunInProgress = true;
    session_.Package =
        std::make_unique<UpdatePackage>(dir_.Write("i.exe", test::MakeZip({{"install", "x"}})));
    view_.answers = {Answer::kYes};
    // Returns false yet marks the session to stop the run and close once it ends.
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_NE(session_.Package, nullptr);  // the run still needs it
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    // A second close request while the run winds down is not asked again.
    EXPECT_FALSE(ConfirmClose(session_));
    EXPECT_EQ(view_.boxes.size(), 1u);
}

TEST_F(PageFlowTest, AbortCloseAndDetails) {
    // Cancel asks the view to close the window.
    TakeAction(session_, PageAction::kCancel);
    EXPECT_EQ(view_.close_requests, 1);
    // Before the run ends, Abort requests a stop without closing; once RunFinished is set, the
    // same action closes.
    TakeAction(session_, PageAction::kAbortOrClose);
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_EQ(view_.close_requests, 1);
    session_.state.RunFinished = true;
    TakeAction(session_, PageAction::kAbortOrClose);
    EXPECT_EQ(view_.close_requests, 2);

    EXPECT_FALSE(Shown().details_shown);
    // The Details action sets details_shown in the model the view gets.
    TakeAction(session_, PageAction::kDetails);
    EXPECT_TRUE(Shown().details_shown);
}

TEST_F(PageFlowTest, BrowseOpensOnTheFolderAndKeepsTextOnCancel) {
    Pages({PageSelectFolder});
    Start();
    const std::string sep(1, platform::kSeparator);
    // The stored folder ends in a separator; the chooser opens on it without one.
    session_.settings.TargetFolder = dir_.path().string() + sep;
    // The typed text differs from TargetFolder, showing the chooser starts from the settings, not
    // the field.
    SetTypedFolder(session_, "typed by the user");
    TakeAction(session_, PageAction::kBrowse);  // cancelled
    EXPECT_EQ(view_.chooser_title, "Please select folder");
    EXPECT_EQ(view_.chooser_initial, dir_.path().string());
    EXPECT_EQ(session_.page.folder, "typed by the user");
    // A chosen folder replaces the field text but leaves TargetFolder alone until the folder is
    // checked.
    view_.chooser_answer = "/chosen";
    TakeAction(session_, PageAction::kBrowse);
    EXPECT_EQ(Shown().folder, "/chosen");
    EXPECT_EQ(session_.settings.TargetFolder, dir_.path().string() + sep);
}

// Next carries the shield on the last page before the run where this user may
// not change the folder; nowhere else, and never in a copy that was handed the
// folder (it may not hand it over again).
TEST_F(PageFlowTest, NextCarriesTheShieldWhereTheFolderNeedsRights) {
    const std::string folder = dir_.path().string();
    // shield lists Next's shield flag on each page reached; with welcome then folder it is off on
    // welcome and on at the folder page, the last one before the run.
    const struct {
        const char* what;
        std::initializer_list<int> pages;
        bool rights;
        bool handed;
        std::vector<bool> shield;  // on each page shown, in order, after Next
    } cases[] = {
        {"welcome alone", {PageWelcome}, false, false, {true}},
        {"welcome, then the folder", {PageWelcome, PageSelectFolder}, false, false, {false, true}},
        {"with the rights", {PageWelcome, PageSelectFolder}, true, false, {false, false}},
        {"a handed copy", {PageWelcome}, false, true, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingView view;
        Session session{view};
        session.PageShown[PageProgress] = true;
        for (int page : c.pages)
            session.PageShown[page] = true;
        session.page.folder = folder;
        if (c.handed) session.settings.HandedFolder = folder;
        // Names the folder as lacking rights only in the cases without them.
        platform::Faults().no_rights = c.rights ? "" : folder;
        session.CurrentPage = *c.pages.begin();
        ShowPage(session);
        std::vector<bool> shield = {view.shown.next_shield};
        // One Next fewer than expected entries, since the first flag is read from the opening
        // page.
        for (size_t i = 1; i < c.shield.size(); ++i) {
            TakeAction(session, PageAction::kNext);
            shield.push_back(view.shown.next_shield);
        }
        // Faults() is one shared plan, so it is reset before the checks so that later cases and
        // tests start with none.
        platform::Faults() = platform::FaultPlan();
        EXPECT_EQ(shield, c.shield);
    }
}

// The folder that the first copy hands over on its command line.
TEST(FolderArgumentTest, TakesTheQuotedFolderAfterItsName) {
    // The folder must follow --folder in quotes; a backslash before the closing quote does not
    // escape it, so "C:\" gives C:\; a missing closing quote or no quotes gives an empty string.
    const struct {
        const char* command_line;
        const char* folder;
    } cases[] = {
        {"\"C:\\Users\\me\\update.exe\" --folder \"C:\\Program Files\\Demo App\"",
         "C:\\Program Files\\Demo App"},
        {"update.exe --folder \"C:\\\"", "C:\\"},
        {"\"C:\\Users\\me\\update.exe\"", ""},
        {"update.exe --folder \"C:\\Program Files", ""},  // cut short
        {"update.exe --folder C:\\App", ""},              // unquoted, as the wizard never writes it
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderArgument(c.command_line), c.folder) << c.command_line;
}

}  // namespace
}  // namespace sp
