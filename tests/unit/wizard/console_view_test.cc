// The console's view and pages on a scripted terminal: what a person sees, and
// what their answers and keys do.
#include "wizard/console/console_view.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "wizard/console/console_pages.h"

namespace sp {
namespace {

// A terminal that answers from a script and keeps what was written.
class ScriptedIo : public ConsoleIo {
  public:
    std::string out;
    std::string err;
    std::deque<std::string> lines;  // the answers; none left: end of input
    std::deque<int> keys;           // typed during the run
    bool terminal = true;
    bool output_is_terminal = false;
    bool key_mode = false;
    int interrupts = 0;
    int terminations = 0;
    int reads = 0;

    void Write(std::string_view text) override { out += text; }
    void WriteError(std::string_view text) override { err += text; }
    bool HasTerminal() const override { return terminal; }
    bool OutputIsTerminal() const override { return output_is_terminal; }
    int Columns() const override { return 60; }
    platform::LineRead ReadLine(std::string* line) override {
        ++reads;
        if (terminations > 0) return platform::LineRead::kInterrupted;
        if (!terminal || lines.empty()) return platform::LineRead::kEnd;
        *line = lines.front();
        lines.pop_front();
        return platform::LineRead::kLine;
    }
    void SetKeyMode(bool on) override { key_mode = on; }
    int PollKey() override {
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

class ConsoleViewTest : public ::testing::Test {
  protected:
    ConsoleViewTest() { view_.Attach(&session_); }

    ScriptedIo io_;
    ConsoleView view_{io_};
    Session session_{view_};
};

TEST_F(ConsoleViewTest, BoxesAskOnStandardError) {
    const uint32_t kFailure = kMbAbortRetryIgnore | kMbIconError;
    const struct {
        const char* what;
        bool terminal;
        std::deque<std::string> lines;
        uint32_t flags;
        int answer;
        std::string err;
    } cases[] = {
        {"no terminal: the first button, without waiting",
         false,
         {"i"},
         kFailure,
         kIdAbort,
         "\nDemo\nIt failed.\n[A]bort [R]etry [I]gnore: Abort\n"},
        {"first letter chooses",
         true,
         {"retry"},
         kFailure,
         kIdRetry,
         "\nDemo\nIt failed.\n[A]bort [R]etry [I]gnore: "},
        {"empty line: the first button",
         true,
         {""},
         kMbYesNo,
         kIdYes,
         "\nDemo\nIt failed.\n[Y]es [N]o: "},
        {"anything else asks again",
         true,
         {"maybe", "n"},
         kMbYesNo,
         kIdNo,
         "\nDemo\nIt failed.\n[Y]es [N]o: [Y]es [N]o: "},
        {"end of input: the first button", true, {}, kMbOk, kIdOk, "\nDemo\nIt failed.\n[O]K: \n"},
    };
    for (const auto& c : cases) {
        ScriptedIo io;
        io.terminal = c.terminal;
        io.lines = c.lines;
        ConsoleView view(io);
        view.SetCaption("Demo");
        EXPECT_EQ(view.ShowBox("It failed.", c.flags), c.answer) << c.what;
        EXPECT_EQ(io.err, c.err) << c.what;
        EXPECT_EQ(io.reads, c.terminal ? static_cast<int>(c.lines.size() + c.lines.empty()) : 0)
            << c.what;
        EXPECT_EQ(io.out, "") << c.what;
    }
}

TEST_F(ConsoleViewTest, BoxTextsAreMadeSafeForTheTerminal) {
    io_.terminal = false;
    view_.SetCaption("Caf\xE9");
    view_.ShowBox("line one\r\nline two\x1b[2J", kMbOk);
    EXPECT_EQ(io_.err, "\nCafé\nline one\nline two[2J\n[O]K: OK\n");
}

TEST_F(ConsoleViewTest, LogAndProgressOnATerminal) {
    io_.output_is_terminal = true;
    view_.SetProgressMax(4);
    view_.BeginRunDisplay();
    view_.SetText(Control::StatusLabel, "Working...");
    view_.AppendLogText("Header\r\n");
    view_.AppendLogText("\r\nitem one... ");
    // The bar waits while a log line is unfinished.
    view_.SetProgressPosition(1);
    view_.AppendLogText("OK\r");
    view_.AppendLogText("\nitem two... OK\r\n");
    view_.SetProgressPosition(2);
    EXPECT_EQ(Screen(io_.out),
              "Header\n\nitem one... OK\nitem two... OK\n"
              "[#########----------]  50%  Working...");
    const size_t unfinished = io_.out.find("item one... ");
    EXPECT_GT(io_.out.find('[', unfinished), io_.out.find("OK", unfinished));
    view_.EndRunDisplay();
    EXPECT_EQ(Screen(io_.out), "Header\n\nitem one... OK\nitem two... OK\n");
}

TEST_F(ConsoleViewTest, LogAndStatusLinesWithoutATerminal) {
    view_.BeginRunDisplay();
    view_.SetText(Control::StatusLabel, "Backing up...");
    view_.AppendLogText("Backing up:\r\n");
    view_.SetText(Control::StatusLabel, "Backing up...");
    view_.AppendLogText("a... ");
    view_.SetText(Control::StatusLabel, "Updating...");  // printed once the line ends
    view_.AppendLogText("OK\r\n");
    view_.SetProgressPosition(50);
    view_.EndRunDisplay();
    EXPECT_EQ(io_.out, "-- Backing up...\nBacking up:\na... OK\n-- Updating...\n");
}

TEST_F(ConsoleViewTest, HiddenWindowPrintsNoLog) {
    view_.Hide();
    view_.BeginRunDisplay();
    view_.AppendLogText("text\r\n");
    view_.EndRunDisplay();
    EXPECT_EQ(io_.out, "");
}

TEST_F(ConsoleViewTest, KeysClickTheAbortButtonDuringTheRun) {
    view_.SetVisible(Control::AbortButton, true);
    view_.BeginRunDisplay();
    EXPECT_TRUE(io_.key_mode);

    io_.keys = {'x', 'a'};
    view_.ProcessOneMessage();  // one key at a time
    EXPECT_FALSE(session_.state.StopRequested);
    view_.ProcessMessages();
    EXPECT_TRUE(session_.state.StopRequested);

    // A disabled button (as during a rollback) takes no click.
    session_.state.StopRequested = false;
    view_.SetEnabled(Control::AbortButton, false);
    io_.keys = {'a', 3};
    view_.ProcessMessages();
    EXPECT_FALSE(session_.state.StopRequested);
    view_.SetEnabled(Control::AbortButton, true);
    io_.keys = {3};
    view_.ProcessMessages();
    EXPECT_TRUE(session_.state.StopRequested);

    view_.EndRunDisplay();
    EXPECT_FALSE(io_.key_mode);
}

TEST_F(ConsoleViewTest, BoxDuringTheRunLeavesKeyModeForItsAnswer) {
    view_.SetVisible(Control::AbortButton, true);
    view_.BeginRunDisplay();
    io_.keys = {'a'};
    io_.lines = {"i"};
    EXPECT_EQ(view_.ShowBox("failed", kMbAbortRetryIgnore), kIdIgnore);
    // The key typed before the box still counted as a click.
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_TRUE(io_.key_mode);
    view_.EndRunDisplay();
}

// Ctrl-C as a signal is the window's close command: during the run it asks, and
// Yes stops the run and closes the window once it has finished.
TEST_F(ConsoleViewTest, InterruptDuringTheRunAsksToClose) {
    session_.state.RunInProgress = true;
    view_.BeginRunDisplay();
    io_.interrupts = 1;
    io_.lines = {"y"};
    view_.ProcessOneMessage();
    EXPECT_NE(io_.err.find("[Y]es [N]o: "), std::string::npos);
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    view_.EndRunDisplay();
}

// SIGTERM or SIGHUP: the system ends the program. Nobody is asked: the run stops
// and rolls back, and the window closes once it has finished.
TEST_F(ConsoleViewTest, TerminationDuringTheRunStopsItWithoutAsking) {
    session_.state.RunInProgress = true;
    view_.BeginRunDisplay();
    io_.terminations = 1;
    view_.ProcessOneMessage();
    EXPECT_EQ(io_.err, "");
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
    view_.EndRunDisplay();
}

TEST_F(ConsoleViewTest, TerminationAnswersAWaitingBoxWithItsFirstButtonThenStops) {
    session_.state.RunInProgress = true;
    io_.terminations = 1;
    EXPECT_EQ(view_.ShowBox("failed", kMbAbortRetryIgnore), kIdAbort);
    EXPECT_FALSE(session_.state.CloseAfterRun);  // once the box is answered
    view_.ProcessOneMessage();
    EXPECT_TRUE(session_.state.CloseAfterRun);
    EXPECT_TRUE(session_.state.StopRequested);
}

TEST_F(ConsoleViewTest, LicensePageShowsTheTextTheRadiosAndTheGate) {
    view_.SetText(Control::TitleLabel, "License");
    view_.SetText(Control::SubtitleLabel, "Please read.");
    view_.SetText(Control::LicenseText, "{\\rtf1{\\fonttbl{\\f0 Arial;}}TERMS\\par Be nice.}");
    view_.SetText(Control::AgreeRadio, "I &agree");
    view_.SetText(Control::NotAgreeRadio, "I do &not agree");
    view_.SetText(Control::NextButton, "&Next >");
    view_.SetText(Control::BackButton, "< &Back");
    view_.SetText(Control::CancelButton, "Cancel");
    view_.SetEnabled(Control::NextButton, false);

    const std::string page = RenderPage(view_, PageLicense, 60);
    EXPECT_NE(page.find("\nLicense\nPlease read.\n---"), std::string::npos) << page;
    EXPECT_NE(page.find("TERMS\nBe nice.\n\n  ( ) I agree\n  (*) I do not agree\n"),
              std::string::npos)
        << page;

    std::vector<PageChoice> choices = PageChoices(view_, PageLicense);
    EXPECT_EQ(ChoicesLine(choices), "  c: Cancel   a: I agree   d: I do not agree");
    EXPECT_FALSE(DefaultChoice(choices));
    EXPECT_FALSE(ChoiceFor(choices, ""));  // Enter does nothing while Next is off
    EXPECT_EQ(ChoiceFor(choices, " A")->action, PageAction::kAgree);
    EXPECT_FALSE(ChoiceFor(choices, "n"));

    view_.CheckRadio(Control::AgreeRadio);
    view_.SetEnabled(Control::NextButton, true);
    view_.SetEnabled(Control::BackButton, true);
    choices = PageChoices(view_, PageLicense);
    EXPECT_EQ(ChoicesLine(choices),
              "  n: Next >   b: < Back   c: Cancel   a: I agree   d: I do not agree");
    EXPECT_EQ(ChoiceFor(choices, "")->action, PageAction::kNext);
    EXPECT_NE(RenderPage(view_, PageLicense, 60).find("  (*) I agree\n  ( ) I do not agree"),
              std::string::npos);
}

TEST_F(ConsoleViewTest, FinishedProgressPageClosesWithEnter) {
    for (Control c : {Control::NextButton, Control::BackButton, Control::CancelButton})
        view_.SetVisible(c, false);
    view_.SetVisible(Control::AbortButton, true);
    view_.SetText(Control::AbortButton, "&Close");
    view_.SetText(Control::TitleLabel, "Update complete");
    view_.SetText(Control::StatusLabel, "Finished.");
    EXPECT_NE(RenderPage(view_, PageProgress, 60).find("Update complete\n"), std::string::npos);
    const std::vector<PageChoice> choices = PageChoices(view_, PageProgress);
    EXPECT_EQ(ChoicesLine(choices), "  c: Close");
    EXPECT_EQ(ChoiceFor(choices, "")->action, PageAction::kAbortOrClose);
}

}  // namespace
}  // namespace sp
