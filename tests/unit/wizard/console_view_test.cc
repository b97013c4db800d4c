// The console's view and pages on a scripted terminal: what a person sees, and
// what their answers and keys do.
#include "wizard/console/console_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "texts/lang.h"
#include "wizard/console/console_pages.h"
#include "wizard/console/pager.h"

namespace sp {
namespace {

// A terminal that answers from a script and keeps what was written.
class ScriptedIo : public ConsoleIo {
  public:
    // The view's raw output, CR and ESC sequences included; tests that care about what is visible
    // pass it through Screen.
    std::string out;                // the screen
    std::string err;                // message boxes
    std::string notices;            // standard error
    // ReadLine hands these out front first. Once the deque is empty it reports end of input, so an
    // empty script stands for a closed input.
    std::deque<std::string> lines;  // the answers; none left: end of input
    // One queue serves two readers: ReadKey for the pager and PollKey for key mode during the run.
    // A test fills it for whichever reader it drives.
    std::deque<int> keys;           // typed during the run, or at the pager
    // When false, ReadKey and ReadLine report end of input whatever is scripted. Interrupted and
    // terminated reads still come through, because ReadLine checks them first.
    bool terminal = true;
    bool output_is_terminal = false;
    bool key_mode = false;
    int columns = 60;
    int rows = 24;
    // Pending Ctrl-C signals, which TakeInterrupt hands out one at a time. Each interrupted read
    // adds one.
    int interrupts = 0;
    // How many upcoming ReadLine calls come back interrupted before the script is read.
    int interrupted_reads = 0;
    // While this is above zero, every ReadLine is interrupted. Only TakeTermination lowers the
    // count.
    int terminations = 0;
    // Counts every ReadLine call, interrupted ones included, so tests can prove that nothing
    // waited for an answer.
    int reads = 0;

    void Write(std::string_view text) override { out += text; }
    void WriteBox(std::string_view text) override { err += text; }
    void WriteNotice(std::string_view text) override { notices += text; }
    bool HasTerminal() const override { return terminal; }
    bool OutputIsTerminal() const override { return output_is_terminal; }
    int Columns() const override { return columns; }
    int Rows() const override { return rows; }
    // Ignores key_mode. The pager reads keys directly, while PollKey only delivers them once key
    // mode is on.
    platform::LineRead ReadKey(int* key) override {
        if (!terminal || keys.empty()) return platform::LineRead::kEnd;
        *key = keys.front();
        keys.pop_front();
        return platform::LineRead::kLine;
    }
    // A pending termination wins over everything else, then a scripted interrupt, then the script.
    // For example, interrupted_reads 1 with lines {"y"} gives kInterrupted first and "y" on the
    // next call.
    platform::LineRead ReadLine(std::string* line) override {
        ++reads;
        if (terminations > 0) return platform::LineRead::kInterrupted;
        if (interrupted_reads > 0) {  // a Ctrl-C while the line is waited for
            --interrupted_reads;
            ++interrupts;
            return platform::LineRead::kInterrupted;
        }
        if (!terminal || lines.empty()) return platform::LineRead::kEnd;
        *line = lines.front();
        lines.pop_front();
        return platform::LineRead::kLine;
    }
    void SetKeyMode(bool on) override { key_mode = on; }
    int PollKey() override {
        // Keys queued before key mode is switched on stay queued until it is. -1 means no key is
        // waiting.
        if (!key_mode || keys.empty()) return -1;
        const int key = keys.front();
        keys.pop_front();
        return key;
    }
    bool TakeInterrupt() override {
        if (interrupts == 0) return false;
        --interrupts;
        return true;
    }
    bool TakeTermination() override {
        if (terminations == 0) return false;
        --terminations;
        return true;
    }
    // Never reports a continue, so no test here takes that path.
    bool TakeContinued() override { return false; }
};

// What a terminal shows after `written`: CR returns to the line's start, ESC [K
// clears to its end, other characters overwrite.
std::string Screen(const std::string& written) {
    std::vector<std::string> rows(1);
    size_t column = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const char c = written[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else if (written.compare(i, 3, "\x1b[K") == 0) {
            rows.back().resize(std::min(column, rows.back().size()));
            // Together with the loop's ++i, this skips all three bytes of the sequence.
            i += 2;
        } else {
            std::string& row = rows.back();
            if (column < row.size())
                row[column] = c;
            else
                row.push_back(c);
            ++column;
        }
    }
    std::string text;
    for (size_t r = 0; r < rows.size(); ++r)
        text += (r ? "\n" : "") + rows[r];
    return text;
}

// Builds content that holds only a caption; boxes print it as their heading line.
PageContent Captioned(const std::string& caption) {
    PageContent content;
    content.caption = caption;
    return content;
}

class ConsoleViewTest : public ::testing::Test {
  protected:
    // Attaching the session lets the view set its state flags, such as StopRequested and
    // CloseAfterRun, and read its settings, such as SilentMode.
    ConsoleViewTest() { view_.Attach(&session_); }

    // Renders the model after `change`, as the page flow or the run's reports do.
    template <typename Change>
    void Show(Change change) {
        change(model_);
        view_.Render(model_);
    }
    void Status(const std::string& text) {
        Show([&](PageModel& m) { m.status = text; });
    }
    void Progress(int32_t position, int32_t maximum) {
        Show([&](PageModel& m) {
            m.progress_position = position;
            m.progress_max = maximum;
        });
    }

    PageModel model_;

    // Members are built in declaration order: io_ before view_, which keeps it, and view_ before
    // session_, which takes it. Reordering them would hand over objects not yet built.
    ScriptedIo io_;
    ConsoleView view_{io_};
    Session session_{view_};
};

TEST_F(ConsoleViewTest, BoxesAskWhereTheyAreAnswered) {
    const Question kFailure = Question::kAbortRetryIgnore;
    const struct {
        const char* what;
        bool terminal;
        std::deque<std::string> lines;
        Question question;
        Answer answer;
        std::string err;
    } cases[] = {
        {"no terminal: the first button, without waiting",
         false,
         {"i"},
         kFailure,
         Answer::kAbort,
         "\nDemo\nIt failed.\n[A]bort [R]etry [I]gnore (Enter = Abort): Abort\n"},
        {"first letter chooses",
         true,
         {"retry"},
         kFailure,
         Answer::kRetry,
         "\nDemo\nIt failed.\n[A]bort [R]etry [I]gnore (Enter = Abort): "},
        {"empty line: the first button",
         true,
         {""},
         Question::kYesNo,
         Answer::kYes,
         "\nDemo\nIt failed.\n[Y]es [N]o (Enter = Yes): "},
        {"anything else says which letters work and asks again",
         true,
         {"maybe", "n"},
         Question::kYesNo,
         Answer::kNo,
         "\nDemo\nIt failed.\n[Y]es [N]o (Enter = Yes): Please answer Y or N.\n"
         "[Y]es [N]o (Enter = Yes): "},
        {"end of input: the first button",
         true,
         {},
         Question::kNotice,
         Answer::kOk,
         "\nDemo\nIt failed.\n[O]K (Enter = OK): \n"},
    };
    // Each case gets a fresh terminal and a view with no session attached, so nothing carries over
    // between cases.
    for (const auto& c : cases) {
        ScriptedIo io;
        io.terminal = c.terminal;
        io.lines = c.lines;
        ConsoleView view(io);
        view.SetContent(Captioned("Demo"));
        EXPECT_EQ(view.ShowBox("It failed.", c.question), c.answer) << c.what;
        EXPECT_EQ(io.err, c.err) << c.what;
        // With a terminal there is one read per scripted answer, plus one that meets end of input
        // when the script is empty: {"maybe","n"} gives 2 and {} gives 1. Without a terminal the
        // box never reads.
        EXPECT_EQ(io.reads, c.terminal ? static_cast<int>(c.lines.size() + c.lines.empty()) : 0)
            << c.what;
        // Boxes write only through WriteBox, never to the screen or the notice stream.
        EXPECT_EQ(io.out, "") << c.what;
        EXPECT_EQ(io.notices, "") << c.what;
    }
}

// SilentMode 2 keeps nobody waiting, whatever asks: a box becomes a notice on
// standard error and takes its first button; Ctrl-C stops the run unasked.
TEST_F(ConsoleViewTest, SilentModeTwoNeverWaits) {
    session_.settings.SilentMode = 2;
    view_.SetContent(Captioned("Demo"));
    io_.lines = {"n"};
    EXPECT_EQ(view_.ShowBox("Stop?", Question::kYesNo), Answer::kYes);
    view_.ShowUnattendedNotice("No folder.");
    EXPECT_EQ(io_.notices, "Demo: Stop?\nDemo: No folder.\n");
    EXPECT_EQ(io_.reads, 0);
    EXPECT_EQ(io_.err, "");

    // With a run in progress, a single Ctrl-C taken by ProcessOneMessage both stops the run and
    // asks to close after it, without reading a line.
    session_.state.RunInProgress = true;
    io_.interrupts = 1;
    view_.ProcessOneMessage();
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_EQ(io_.reads, 0);
}

TEST_F(ConsoleViewTest, BoxTextsAreMadeSafeForTheTerminal) {
    io_.terminal = false;
    view_.SetContent(Captioned("Caf\xE9"));
    view_.ShowBox("line one\r\nline two\x1b[2J", Question::kNotice);
    // In the expected text CRLF becomes one line break and the ESC byte is dropped, while the rest
    // of the sequence stays visible as "[2J".
    EXPECT_EQ(io_.err, "\nCafé\nline one\nline two[2J\n[O]K (Enter = OK): OK\n");
}

TEST_F(ConsoleViewTest, BoxTextsBreakAtBlanksToTheWidth) {
    io_.terminal = false;
    io_.columns = 40;
    view_.SetContent(Captioned("Demo"));
    view_.ShowBox(
        "THE FILE CANNOT BE REPLACED\r\nMake sure that the program is not running "
        "and try again.",
        Question::kNotice);
    // "Make sure that the program is not" is 33 columns. Adding " running" makes 41, over 40, so
    // the break falls before "running".
    EXPECT_EQ(io_.err,
              "\nDemo\nTHE FILE CANNOT BE REPLACED\nMake sure that the program is not\n"
              "running and try again.\n[O]K (Enter = OK): OK\n");
}

TEST_F(ConsoleViewTest, LogAndProgressOnATerminal) {
    io_.output_is_terminal = true;
    Progress(0, 4);
    view_.BeginRunDisplay();
    Status("Working...");
    view_.AppendLogText("Header\r\n");
    view_.AppendLogText("\r\nitem one... ");
    // The bar waits while a log line is unfinished.
    Progress(1, 4);
    view_.AppendLogText("OK\r");
    view_.AppendLogText("\nitem two... OK\r\n");
    Progress(2, 4);
    // At 60 columns the bar has 19 cells, and at 2 of 4 nine of them are filled.
    EXPECT_EQ(Screen(io_.out),
              "Header\n\nitem one... OK\nitem two... OK\n"
              "[#########----------]  50%  Working...");
    // Checks order in the raw output: the first bar after the unfinished "item one... " comes
    // after its "OK", so Progress(1, 4) did not cut into that line.
    const size_t unfinished = io_.out.find("item one... ");
    EXPECT_GT(io_.out.find('[', unfinished), io_.out.find("OK", unfinished));
    view_.EndRunDisplay();
    // EndRunDisplay clears the bar's row, leaving only the log.
    EXPECT_EQ(Screen(io_.out), "Header\n\nitem one... OK\nitem two... OK\n");
}

// Log lines come in pieces and break between words at the terminal's edge, as
// the pages do.
TEST_F(ConsoleViewTest, LogLinesBreakBetweenWords) {
    // At 20 columns "Updating a/name.txt... " (23 columns) breaks after "Updating ". "The update
    // completed" fills exactly 20 columns and pushes "successfully." to the next row.
    io_.columns = 20;
    view_.BeginRunDisplay();
    view_.AppendLogText("Updating a/name.txt... ");
    view_.AppendLogText("OK\r\n");
    view_.AppendLogText("The update completed successfully.\r\n");
    view_.AppendLogText("x ");
    // A word wider than the line: the terminal breaks it, and the line runs on.
    view_.AppendLogText("ThisIsAWordLongerThanTheLine y and more words\r\n");
    view_.EndRunDisplay();
    // Screen does not wrap at the width, so the overlong word and the rest of its line appear here
    // as one row.
    EXPECT_EQ(Screen(io_.out),
              "Updating \na/name.txt... OK\nThe update completed\nsuccessfully.\n"
              "x \nThisIsAWordLongerThanTheLine y and more\nwords\n");
}

// Output is not a terminal here, so there is no bar. Each new status is printed as a "-- " line, a
// repeated status is not printed again, and progress prints nothing.
TEST_F(ConsoleViewTest, LogAndStatusLinesWithoutATerminal) {
    view_.BeginRunDisplay();
    Status("Backing up...");
    view_.AppendLogText("Backing up:\r\n");
    Status("Backing up...");
    view_.AppendLogText("a... ");
    Status("Updating...");  // printed once the line ends
    view_.AppendLogText("OK\r\n");
    Progress(50, 100);
    view_.EndRunDisplay();
    EXPECT_EQ(io_.out, "-- Backing up...\nBacking up:\na... OK\n-- Updating...\n");
}

// The key that aborts stays at the end of the bar, however narrow the screen and
// long the status; it goes while Abort is off (a rollback).
TEST_F(ConsoleViewTest, BarKeepsTheAbortKeyInSight) {
    io_.output_is_terminal = true;
    // At 41 columns the expected row is 40 wide: a 13-cell bar with 6 cells filled, the
    // percentage, the status cut to "Updating", then "a: Abort".
    io_.columns = 41;
    Show([](PageModel& m) {
        m.abort = {true, true};
        m.abort_caption = "&Abort";
    });
    Progress(0, 10);
    view_.BeginRunDisplay();
    Status("Updating the files of the application...");
    Progress(5, 10);
    EXPECT_EQ(Screen(io_.out), "[######-------]  50%  Updating  a: Abort");
    // With Abort off, the key hint goes and the status gets the room.
    Show([](PageModel& m) { m.abort.enabled = false; });
    Status("Restoring...");
    EXPECT_EQ(Screen(io_.out), "[######-------]  50%  Restoring...");
    view_.EndRunDisplay();
}

TEST_F(ConsoleViewTest, HiddenWindowPrintsNoLog) {
    view_.Hide();
    view_.BeginRunDisplay();
    view_.AppendLogText("text\r\n");
    view_.EndRunDisplay();
    EXPECT_EQ(io_.out, "");
}

TEST_F(ConsoleViewTest, KeysPressAbortDuringTheRun) {
    Show([](PageModel& m) { m.abort = {true, true}; });
    view_.BeginRunDisplay();
    EXPECT_TRUE(io_.key_mode);

    io_.keys = {'x', 'a'};
    // 'x' is not a key of any shown button, so this step changes nothing. ProcessMessages then
    // drains the queue, and 'a' presses Abort.
    view_.ProcessOneMessage();  // one key at a time
    EXPECT_FALSE(session_.state.StopRequested);
    view_.ProcessMessages();
    EXPECT_TRUE(session_.state.StopRequested);

    // A disabled button (as during a rollback) takes no click.
    session_.state.StopRequested = false;
    Show([](PageModel& m) { m.abort.enabled = false; });
    // Both 'a' and key 3 are consumed while the button is off, and neither sets StopRequested.
    io_.keys = {'a', 3};
    view_.ProcessMessages();
    EXPECT_FALSE(session_.state.StopRequested);
    Show([](PageModel& m) { m.abort.enabled = true; });
    // Key 3 alone presses Abort once the button is on again.
    io_.keys = {3};
    view_.ProcessMessages();
    EXPECT_TRUE(session_.state.StopRequested);

    view_.EndRunDisplay();
    EXPECT_FALSE(io_.key_mode);
}

TEST_F(ConsoleViewTest, BoxDuringTheRunLeavesKeyModeForItsAnswer) {
    Show([](PageModel& m) { m.abort = {true, true}; });
    view_.BeginRunDisplay();
    // The queued key and the scripted answer go to different readers: the key to PollKey, the
    // answer to ReadLine.
    io_.keys = {'a'};
    io_.lines = {"i"};
    EXPECT_EQ(view_.ShowBox("failed", Question::kAbortRetryIgnore), Answer::kIgnore);
    // The key typed before the box still counted as a click.
    EXPECT_TRUE(session_.state.StopRequested);
    // After the box, key mode is back on for the rest of the run.
    EXPECT_TRUE(io_.key_mode);
    view_.EndRunDisplay();
}

// Ctrl-C as a signal is the window's close command: during the run it asks, and
// Yes stops the run and closes the window once it has finished.
// Ctrl-C during the run is Abort: the run asks once whether to stop (a second
// Ctrl-C at that question asks nothing more), No goes on, and a stopped run
// shows its page instead of closing.
TEST_F(ConsoleViewTest, InterruptDuringTheRunIsAbortAskedOnce) {
    Show([](PageModel& m) { m.abort = {true, true}; });
    session_.state.RunInProgress = true;
    view_.BeginRunDisplay();
    // The first Ctrl-C only requests a stop. No box is shown here, and CloseAfterRun stays false.
    io_.interrupts = 1;
    view_.ProcessOneMessage();
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_FALSE(session_.state.CloseAfterRun);
    EXPECT_EQ(io_.err, "");  // the run asks, between its items

    for (const char* answer : {"n", "y"}) {
        io_.err.clear();
        // The box's first read is interrupted, as a second Ctrl-C at the question would be; the
        // scripted answer is read after it.
        io_.interrupted_reads = 1;
        io_.lines = {answer};
        EXPECT_EQ(view_.ShowBox("Really stop?", Question::kYesNo),
                  answer[0] == 'y' ? Answer::kYes : Answer::kNo);
        view_.ProcessMessages();
        // find equal to rfind means the question appears at most once, so the interrupt did not
        // ask it again.
        EXPECT_EQ(io_.err.find("Really stop?"), io_.err.rfind("Really stop?")) << io_.err;
        EXPECT_EQ(view_.TakeCloseRequest(), false);
        EXPECT_FALSE(session_.state.CloseAfterRun);
    }
    view_.EndRunDisplay();
}

// SIGTERM or SIGHUP: the system ends the program. Nobody is asked: the run stops
// and rolls back, and the window closes once it has finished.
TEST_F(ConsoleViewTest, TerminationDuringTheRunStopsItWithoutAsking) {
    session_.state.RunInProgress = true;
    view_.BeginRunDisplay();
    // ProcessOneMessage takes the termination through TakeTermination, and nothing is written to
    // the box stream.
    io_.terminations = 1;
    view_.ProcessOneMessage();
    EXPECT_EQ(io_.err, "");
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    view_.EndRunDisplay();
}

TEST_F(ConsoleViewTest, TerminationAnswersAWaitingBoxWithItsFirstButtonThenStops) {
    session_.state.RunInProgress = true;
    // The pending termination makes the box's read come back interrupted, so the box gets its
    // first button, Abort.
    io_.terminations = 1;
    EXPECT_EQ(view_.ShowBox("failed", Question::kAbortRetryIgnore), Answer::kAbort);
    // The termination is still pending here; only ProcessOneMessage takes it and sets both flags.
    EXPECT_FALSE(session_.state.CloseAfterRun);  // once the box is answered
    view_.ProcessOneMessage();
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
}

TEST_F(ConsoleViewTest, LicensePageShowsTheTextTheRadiosAndTheGate) {
    PageContent content;
    // An RTF source. The page shows its text, with \par as a line break and the font table gone.
    content.license = "{\\rtf1{\\fonttbl{\\f0 Arial;}}TERMS\\par Be nice.}";
    content.agree = "I &agree";
    content.not_agree = "I do &not agree";
    content.next = "&Next >";
    content.back = "< &Back";
    content.cancel = "Cancel";
    view_.SetContent(content);
    Show([](PageModel& m) {
        m.page = PageLicense;
        m.title = "License";
        m.subtitle = "Please read.";
        // Back and Next are shown but disabled, so they are left out of the choices and Enter
        // picks nothing.
        m.back = {true, false};
        m.next = {true, false};
        m.cancel = {true, true};
    });

    const std::string page = RenderPage(view_, 60);
    EXPECT_NE(page.find("\nLicense\nPlease read.\n---"), std::string::npos) << page;
    // Not agreed yet, so the second radio is the marked one.
    EXPECT_NE(page.find("TERMS\nBe nice.\n\n  ( ) I agree\n  (*) I do not agree\n"),
              std::string::npos)
        << page;

    std::vector<PageChoice> choices = PageChoices(view_);
    EXPECT_EQ(ChoicesLine(choices, 60), "  c: Cancel   a: I agree   d: I do not agree\n");
    EXPECT_FALSE(DefaultChoice(choices));
    EXPECT_EQ(ChoicePrompt(choices), "Choice: ");
    EXPECT_FALSE(ChoiceFor(choices, ""));  // Enter does nothing while Next is off
    // Leading blanks and letter case are ignored when an answer is matched.
    EXPECT_EQ(ChoiceFor(choices, " A")->action, PageAction::kAgree);
    EXPECT_FALSE(ChoiceFor(choices, "n"));
    EXPECT_EQ(AgreementHint(view_),
              "Next is offered once you accept the agreement: type a (I agree).");
    EXPECT_EQ(ChoicesHint(choices), "Please type c, a or d, then Enter.");

    Show([](PageModel& m) {
        m.agreed = true;
        m.next.enabled = m.back.enabled = true;
    });
    choices = PageChoices(view_);
    EXPECT_EQ(ChoicesLine(choices, 80),
              "  n: Next >   b: < Back   c: Cancel   a: I agree   d: I do not agree\n");
    // Broken between choices, never inside one.
    EXPECT_EQ(ChoicesLine(choices, 40),
              "  n: Next >   b: < Back   c: Cancel\n  a: I agree   d: I do not agree\n");
    EXPECT_EQ(ChoicePrompt(choices), "Choice (Enter = Next >): ");
    EXPECT_EQ(ChoiceFor(choices, "")->action, PageAction::kNext);
    // With agreed set, the mark moves to the first radio.
    EXPECT_EQ(RenderAgreement(view_), "  (*) I agree\n  ( ) I do not agree\n");
}

// The built-in texts that tell what to click say which key to press; a
// package's own text stays as it is.
TEST_F(ConsoleViewTest, BuiltInClickTextsNameTheKey) {
    const struct {
        int page;
        const char* body;
        const char* note;
        const char* shown;
    } cases[] = {
        {PageWelcome, "Please close it.\r\n\r\nClick Next to continue, or Cancel to quit.", "",
         "Please close it.\n\nPress Enter to continue, or type c to quit.\n"},
        {PageWelcome, "Click Next to go on.", "", "Click Next to go on.\n"},
        {PageSelectFolder, "", "Click Next to update the program in this folder.",
         "  /opt/zed\nPress Enter to update the program in this folder.\n"},
    };
    for (const auto& c : cases) {
        PageContent content;
        content.folder_note = c.note;
        view_.SetContent(content);
        Show([&](PageModel& m) {
            m.page = c.page;
            m.body = c.body;
            m.folder = "/opt/zed";
        });
        // In the first case the click sentence becomes the key to press, the second case is kept
        // word for word, and the folder note is rewritten the same way below the folder.
        const std::string page = RenderPage(view_, 80);
        EXPECT_NE(page.find(c.shown), std::string::npos) << page;
    }
}

// The pages from the model the page flow computes, as a person sees them: the
// welcome page with its links, the folder page with its field.
TEST_F(ConsoleViewTest, PagesComeFromThePageFlowsModel) {
    // Messages are key = value lines separated by CRLF. Each %s is filled in order from the
    // settings: the product name, then the versions.
    LoadMessages(
        "TitleWelcome = Welcome to %s\r\nInfoWelcome = Update %s from %s to %s.\r\n"
        "TitleSelectFolder = Folder\r\nTitleSelectFolderSmall = Where is %s?\r\n"
        "CaptionSelectFolder = The folder of %s %s:\r\n");
    session_.settings.ProductName = "Zed";
    session_.settings.OldVersion = "1.0";
    session_.settings.NewVersion = "2.0";
    session_.PageShown[PageWelcome] = session_.PageShown[PageSelectFolder] = true;
    session_.PageShown[PageProgress] = true;
    session_.content.web = "https://example.org";
    session_.content.copyright = "(c) Zed";
    session_.content.next = "&Next >";
    session_.content.back = "< &Back";
    session_.content.cancel = "Cancel";
    session_.content.folder_note = "Type another folder to change it.";
    view_.SetContent(session_.content);
    session_.CurrentPage = PageWelcome;
    session_.page.folder = "/opt/zed";
    ShowPage(session_);
    // Drops the first 62 characters, the top of the rendering up to the rule. The title is then
    // followed by a rule the full 60 columns wide.
    EXPECT_EQ(RenderPage(view_, 60).substr(62),  // after the rule
              "Welcome to Zed\n" + std::string(60, '-') +
                  "\nUpdate Zed from 1.0 to 2.0.\n\nWeb:   https://example.org\n(c) Zed\n");
    // The web address is offered as its own choice, w, and the first page has no Back.
    EXPECT_EQ(ChoicesLine(PageChoices(view_), 60),
              "  n: Next >   c: Cancel   w: https://example.org\n");

    // After TakeAction the attached view holds the folder page, built from the same settings and
    // messages.
    TakeAction(session_, PageAction::kNext);
    EXPECT_EQ(RenderPage(view_, 60).substr(62),
              "Folder\nWhere is Zed?\n" + std::string(60, '-') +
                  "\nThe folder of Zed 1.0:\n  /opt/zed\nType another folder to change it.\n");
    EXPECT_EQ(ChoicesLine(PageChoices(view_), 60), "  n: Next >   b: < Back   c: Cancel\n");
}

TEST_F(ConsoleViewTest, FinishedProgressPageListsFailuresAndOffersTheDetails) {
    LoadMessages("LogFailed = FAILED\r\n");
    PageContent content;
    content.details = "&Details";
    view_.SetContent(content);
    Show([](PageModel& m) {
        m.page = PageProgress;
        m.abort = {true, true};
        m.abort_caption = "&Close";
        m.title = "Update finished with errors";
        m.status = "Finished.";
    });
    // Before any log text only Close is offered; Details joins it further down once the log holds
    // a failed item.
    EXPECT_EQ(ChoicesLine(PageChoices(view_), 60), "  c: Close\n");

    // Log text arrives in pieces. The failed line is split over two calls and is still listed
    // whole.
    view_.AppendLogText("Updating a.txt... OK\r\nUpdating bin/app... FAILED, THE FILE ");
    view_.AppendLogText("CANNOT BE REPLACED\r\nAdding FAILED.txt... OK\r\n");
    const std::string page = RenderPage(view_, 60);
    EXPECT_NE(page.find("Update finished with errors\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Finished.\n\nItems that failed:\n"
                        "  Updating bin/app... FAILED, THE FILE CANNOT BE REPLACED\n"),
              std::string::npos)
        << page;
    // A line that has FAILED only in its file name and ends in OK is not listed.
    EXPECT_EQ(page.find("Adding FAILED.txt"), std::string::npos) << page;

    const std::vector<PageChoice> choices = PageChoices(view_);
    EXPECT_EQ(ChoicesLine(choices, 60), "  c: Close   d: Details\n");
    EXPECT_EQ(ChoiceFor(choices, "")->action, PageAction::kAbortOrClose);
    EXPECT_EQ(ChoiceFor(choices, "d")->action, PageAction::kDetails);
}

TEST(FailedItems, LinesThatTellOfAFailure) {
    const std::string log =
        "Header\r\n\r\nBacking up a... OK\r\nUpdating b... FAILED, DAMAGED\r\n"
        "Restoring /x/c... FAILED, CANNOT\nFAILED without comma\r\n";
    // Lines end at CRLF or at a lone LF. The OK lines and the last line, which starts with the
    // word, are left out.
    EXPECT_EQ(FailedItems(log, "FAILED"),
              (std::vector<std::string>{"Updating b... FAILED, DAMAGED",
                                        "Restoring /x/c... FAILED, CANNOT"}));
    // An empty failure word gives no lines at all.
    EXPECT_TRUE(FailedItems(log, "").empty());
}

TEST(FolderFromAnswer, HomeAndRelativeFoldersBecomeAbsolute) {
    const struct {
        const char* answer;
        const char* folder;
    } cases[] = {
        {"/opt/demo", "/opt/demo"},
        {"  /opt/demo/  ", "/opt/demo"},
        {"~", "/home/ann"},
        {"~/apps//demo/", "/home/ann/apps/demo"},
        {"~ann/demo", "/work/~ann/demo"},  // another user's home is not looked up
        {"demo", "/work/demo"},
        {"./demo/../other/.", "/work/other"},
        {"../../../..", "/"},
        {"/", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderFromAnswer(c.answer, "/home/ann", "/work"), c.folder) << c.answer;
}

// Long texts come a screenful at a time: Space or Enter for more, q skips the
// rest, Ctrl-C or the end of input close.
TEST(Pager, PausesAfterEachScreenful) {
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "line " + std::to_string(i) + "\n";
    // The prompt is followed by CR and ESC [K, which erase it before the next lines are written.
    const std::string more = std::string(kMorePrompt) + "\r\x1b[K";
    const struct {
        const char* what;
        int rows;
        bool terminal;
        std::deque<int> keys;
        PagerEnd end;
        std::string shown;
    } cases[] = {
        {"fits", 12, true, {}, PagerEnd::kShown, text},
        {"no terminal: all at once", 4, false, {}, PagerEnd::kShown, text},
        {"space and enter",
         5,
         true,
         {' ', 'x', '\n'},
         PagerEnd::kShown,
         "line 1\nline 2\nline 3\nline 4\n" + more + "line 5\nline 6\nline 7\nline 8\n" + more +
             "line 9\nline 10\n"},
        {"q skips the rest",
         5,
         true,
         {'q'},
         PagerEnd::kSkipped,
         "line 1\nline 2\nline 3\nline 4\n" + more},
        {"ctrl-c closes",
         5,
         true,
         {3},
         PagerEnd::kClosed,
         "line 1\nline 2\nline 3\nline 4\n" + more + "\n"},
        {"end of input closes",
         5,
         true,
         {},
         PagerEnd::kClosed,
         "line 1\nline 2\nline 3\nline 4\n" + more + "\n"},
    };
    // Each screenful holds one line fewer than the rows: with 5 rows, 4 lines and then the prompt.
    // With 12 rows all 10 lines fit without a pause.
    for (const auto& c : cases) {
        ScriptedIo io;
        io.rows = c.rows;
        io.terminal = io.output_is_terminal = c.terminal;
        io.keys = c.keys;
        EXPECT_EQ(ShowPaged(io, text), c.end) << c.what;
        EXPECT_EQ(io.out, c.shown) << c.what;
        // Every scripted key is consumed, including the 'x' between Space and Enter, which does
        // not page on.
        EXPECT_TRUE(io.keys.empty()) << c.what;
        // The pager always leaves key mode off, however it ended.
        EXPECT_FALSE(io.key_mode) << c.what;
    }
}

}  // namespace
}  // namespace sp
