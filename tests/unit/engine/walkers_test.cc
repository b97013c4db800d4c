/*
 * Tests the engine's two walkers by driving them with scripted operations: WalkEntries goes over
 * package entries under a prefix, and WalkList goes over a list of lines. The scripted operations
 * replay queued result codes and record every name they are given. Each walker test fills g_script
 * and, where needed, the fixture's entries_ and the recording view's answers, then opens the
 * package and runs a walk. It then compares the returned Walk value, the recorded calls, the log
 * text and any message boxes. g_script is shared global state, so SetUp resets it and tests that
 * walk twice reset it between walks.
 */
#include "engine/walkers.h"

#include <deque>

#include "engine/paths.h"
#include "support/engine_fixture.h"

namespace sp {
namespace {

// What the scripted operations return, call by call, and what they were given.
struct Script {
    // Codes are taken front first, one per call; once the queue is empty every further call
    // returns kOk.
    std::deque<Result> codes;
    // Names in call order, so a retried item appears once per attempt.
    std::vector<std::string> calls;
};
// Global so the scripted functions, which receive no test object, can reach it; SetUp replaces it
// before each test.
Script g_script;

// Records the raw entry name, such as "update/f", not the display path that appears in the log.
Result ScriptedEntry(RunContext&, UpdatePackage&, const unzip::EntryInfo&, const std::string& name,
                     UpdatePhase) {
    g_script.calls.push_back(name);
    Result code = g_script.codes.empty() ? Result::kOk : g_script.codes.front();
    if (!g_script.codes.empty()) g_script.codes.pop_front();
    return code;
}

// List counterpart: records the line exactly as given, so a digest line is recorded whole.
Result ScriptedItem(RunContext&, UpdatePackage&, const std::string& item) {
    g_script.calls.push_back(item);
    Result code = g_script.codes.empty() ? Result::kOk : g_script.codes.front();
    if (!g_script.codes.empty()) g_script.codes.pop_front();
    return code;
}

class WalkersTest : public test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Drops codes and calls left over from the previous test.
        g_script = Script();
    }
    // The platform separator as a one-character string, for building expected display paths on any
    // platform.
    const std::string sep_ = std::string(1, platform::kSeparator);
};

// Only "Update/Sub/a.dat" is visited: the prefix matches despite its case, while the folder entry,
// the zero-length file, the other prefix and "updates.txt" (no slash after "update") are all
// passed over, so progress counts one step.
TEST_F(WalkersTest, EntryWalkVisitsOnlyNonEmptyEntriesUnderThePrefix) {
    entries_ = {{"update/", ""},
                {"Update/Sub/a.dat", "patch"},
                {"update/empty.txt", ""},
                {"add/x", "data"},
                {"updates.txt", "x"}};
    UpdatePackage& package = Open();
    EXPECT_EQ(WalkEntries(session_, package, "update/", PhasePatching, ScriptedEntry),
              Walk::kCompleted);
    EXPECT_EQ(g_script.calls, std::vector<std::string>{"Update/Sub/a.dat"});
    // The display path drops the first component and converts slashes, so "Update/Sub/a.dat" is
    // logged as "Sub" + separator + "a.dat".
    EXPECT_EQ(view_.log, "\r\n[patch]\r\npatching Sub" + sep_ + "a.dat... OK\r\n");
    EXPECT_EQ(view_.shown.progress_position, 1);
    // The run keeps its own log and progress; the window was only told.
    EXPECT_EQ(session_.run.LogText, view_.log);
    EXPECT_EQ(session_.run.ProgressPosition, 1);
}

// The phase header is written before any entry is looked at, so it appears even when nothing
// matches.
TEST_F(WalkersTest, EntryWalkWithoutMatchesStillWritesItsHeader) {
    entries_ = {{"add/x", "data"}};
    UpdatePackage& package = Open();
    EXPECT_EQ(WalkEntries(session_, package, "update/", PhaseBackingUp, ScriptedEntry),
              Walk::kCompleted);
    EXPECT_EQ(view_.log, "\r\n[backup]\r\n");
}

// Items are processed from the end of the list back to the start, and each one gets its own log
// line.
TEST_F(WalkersTest, ListWalkGoesFromTheLastLineToTheFirst) {
    UpdatePackage& package = Open();
    EXPECT_EQ(WalkList(session_, package, {"a", "b", "c"}, PhaseDeletingFiles, ScriptedItem,
                       ItemPath::kRelative),
              Walk::kCompleted);
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(view_.log,
              "\r\n[delete files]\r\ndeleting c... OK\r\ndeleting b... OK\r\ndeleting a... OK\r\n");
}

// Unlike the entry walk, an empty list writes no header at all.
TEST_F(WalkersTest, EmptyListWritesNothing) {
    UpdatePackage& package = Open();
    EXPECT_EQ(
        WalkList(session_, package, {}, PhaseDeletingFiles, ScriptedItem, ItemPath::kRelative),
        Walk::kCompleted);
    EXPECT_EQ(view_.log, "");
}

// In the backing-up phase the list walk writes its item line with no header before it.
TEST_F(WalkersTest, BackupListWalkHasNoHeader) {
    UpdatePackage& package = Open();
    EXPECT_EQ(WalkList(session_, package, {"a"}, PhaseBackingUp, ScriptedItem, ItemPath::kRelative),
              Walk::kCompleted);
    EXPECT_EQ(view_.log, "backing up a... OK\r\n");
}

// Each skip code counts as done: the walk completes, no box is raised, ErrorsOccurred stays false,
// progress still advances, and the skip text replaces OK. kFileAlreadyDeleted and kNothingToBackUp
// both read "already deleted".
TEST_F(WalkersTest, SkipsAreNeitherFailuresNorErrors) {
    const struct {
        bool entries;
        Result code;
        const char* text;
    } cases[] = {
        {true, Result::kAlreadyPatched, "already patched"},
        {false, Result::kFileAlreadyDeleted, "already deleted"},
        {false, Result::kNothingToBackUp, "already deleted"},
    };
    for (const auto& c : cases) {
        // A fresh view and session per case, so logs, boxes and the run's flags do not carry over
        // between cases.
        test::RecordingView view;
        Session session(view);
        session.settings = s_;
        // A single queued code, so the one item gets the skip code.
        g_script.codes = {c.code};
        entries_ = {{"update/f", "x"}};
        UpdatePackage& package = Open();
        const Walk walk =
            c.entries ? WalkEntries(session, package, "update/", PhasePatching, ScriptedEntry)
                      : WalkList(session, package, {"f"}, PhaseDeletingFiles, ScriptedItem,
                                 ItemPath::kRelative);
        EXPECT_EQ(walk, Walk::kCompleted);
        EXPECT_TRUE(view.boxes.empty());
        EXPECT_FALSE(session.run.ErrorsOccurred);
        EXPECT_NE(view.log.find("f... " + std::string(c.text) + "\r\n"), std::string::npos)
            << view.log;
        EXPECT_EQ(view.shown.progress_position, 1);
    }
}

TEST_F(WalkersTest, AbortRetryIgnore) {
    entries_ = {{"update/f", "x"}, {"update/g", "x"}};
    UpdatePackage& package = Open();
    const std::string f = JoinPath(s_.TargetFolder, "f");

    // Retry runs the operation again without a second label; Ignore goes on.
    g_script.codes = {Result::kOldFileBad, Result::kOldFileBad, Result::kOk};
    view_.answers = {Answer::kRetry, Answer::kIgnore};
    EXPECT_EQ(WalkEntries(session_, package, "update/", PhasePatching, ScriptedEntry),
              Walk::kCompleted);
    // Codes kOldFileBad, kOldFileBad and kOk line up with these three calls: f's first try, f's
    // retry (which fails again and is then ignored) and g.
    EXPECT_EQ(g_script.calls, (std::vector<std::string>{"update/f", "update/f", "update/g"}));
    // One box for each failure of f; the second box is answered Ignore.
    ASSERT_EQ(view_.boxes.size(), 2u);
    // The box shows the result's name, its description and the full target path rather than the
    // display path.
    EXPECT_EQ(view_.boxes[0].text, "old file bad\r\nWrong version.\r\nFile: " + f);
    EXPECT_EQ(view_.boxes[0].question, Question::kAbortRetryIgnore);
    // f has only one log line even though it ran twice; Ignore ends it with FAILED and the walk
    // moves on to g.
    EXPECT_EQ(view_.log,
              "\r\n[patch]\r\npatching f... FAILED, old file bad\r\npatching g... OK\r\n");
    EXPECT_TRUE(session_.run.ErrorsOccurred);

    // Abort ends the line through the failure report and ends the walk as
    // failed: the user did not ask the run to stop, the item failed.
    view_.log.clear();
    // Resets only the script; the package and session are reused from the first walk.
    g_script = Script();
    g_script.codes = {Result::kCorruptPatch};
    view_.answers = {Answer::kAbort};
    EXPECT_EQ(WalkEntries(session_, package, "update/", PhasePatching, ScriptedEntry),
              Walk::kFailed);
    EXPECT_EQ(view_.log, "\r\n[patch]\r\npatching f... FAILED, corrupt patch\r\n");
    EXPECT_FALSE(session_.state.StopRequested);
    // Abort ends the walk before g runs.
    EXPECT_EQ(g_script.calls.size(), 1u);
}

// With SilentMode 2 no box is raised and the first failure ends the walk: c succeeds, b fails, and
// a is never reached.
TEST_F(WalkersTest, SilentModeTwoStopsAtTheFirstFailureWithoutAsking) {
    s_.SilentMode = 2;
    UpdatePackage& package = Open();
    g_script.codes = {Result::kOk, Result::kCannotDelete};
    EXPECT_EQ(WalkList(session_, package, {"a", "b", "c"}, PhaseDeletingFiles, ScriptedItem,
                       ItemPath::kRelative),
              Walk::kFailed);
    EXPECT_TRUE(view_.boxes.empty());
    // The failure line carries the description and the full path, since there is no box to show
    // them.
    EXPECT_EQ(view_.log,
              "\r\n[delete files]\r\ndeleting c... OK\r\ndeleting b... FAILED, "
              "Cannot delete.\r\nFile: " +
                  JoinPath(s_.TargetFolder, "b") + "\r\n");
}

// kFull takes the line unchanged as the path, so the log's File line is "/full/path", while the
// box holds only the description.
TEST_F(WalkersTest, CannotDeletePromptShowsTheDescriptionAlone) {
    UpdatePackage& package = Open();
    g_script.codes = {Result::kCannotDelete};
    view_.answers = {Answer::kIgnore};
    EXPECT_EQ(WalkList(session_, package, {"/full/path"}, PhaseDeletingFiles, ScriptedItem,
                       ItemPath::kFull),
              Walk::kCompleted);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Cannot delete.");
    EXPECT_NE(view_.log.find("FAILED, Cannot delete.\r\nFile: /full/path\r\n"), std::string::npos);
}

TEST_F(WalkersTest, FailedCheckIsLoggedNeverAskedAndLeavesNoStop) {
    UpdatePackage& package = Open();
    // Forty characters fill the digest field; a space then separates it from the path, which is
    // all the log shows.
    const std::string line = std::string(40, 'a') + " dir" + sep_ + "file";
    g_script.codes = {Result::kKeyFileBad};
    // In the check phase kKeyFileBad is logged as "digest differs", and the walk fails without
    // asking and without setting StopRequested.
    EXPECT_EQ(
        WalkList(session_, package, {line}, PhaseChecking, ScriptedItem, ItemPath::kDigestLine),
        Walk::kFailed);
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_FALSE(session_.state.StopRequested);
    EXPECT_EQ(view_.log,
              "\r\n[check]\r\nchecking dir" + sep_ + "file... FAILED, digest differs\r\n");
}

// on_messages runs while the walk pumps messages; setting StopRequested during the first item
// makes the walk ask "Stop?" as a yes/no question before the next item.
TEST_F(WalkersTest, StopRequestBetweenItems) {
    UpdatePackage& package = Open();
    // The user presses Abort while the first item runs.
    view_.on_messages = [this] {
        if (g_script.calls.size() == 1) session_.state.StopRequested = true;
    };
    view_.answers = {Answer::kNo};  // go on
    EXPECT_EQ(WalkList(session_, package, {"a", "b"}, PhaseDeletingFiles, ScriptedItem,
                       ItemPath::kRelative),
              Walk::kCompleted);
    // Answering No clears StopRequested, and the second item still runs.
    EXPECT_EQ(g_script.calls.size(), 2u);
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Stop?");
    EXPECT_EQ(view_.boxes[0].question, Question::kYesNo);
    EXPECT_FALSE(session_.state.StopRequested);

    g_script = Script();
    view_.answers = {Answer::kYes};  // stop
    // Answering Yes ends the walk before b, returns kStopped and leaves StopRequested set; the
    // item that already ran is not logged as failed.
    EXPECT_EQ(WalkList(session_, package, {"a", "b"}, PhaseDeletingFiles, ScriptedItem,
                       ItemPath::kRelative),
              Walk::kStopped);
    EXPECT_EQ(g_script.calls.size(), 1u);
    EXPECT_TRUE(session_.state.StopRequested);
    EXPECT_EQ(view_.log.find("FAILED"), std::string::npos);
}

// Cuts at the first '/' and converts the remaining slashes; a name with no '/' is returned whole.
TEST(EntryDisplayPath, DropsTheFirstComponent) {
    const std::string sep(1, platform::kSeparator);
    EXPECT_EQ(EntryDisplayPath("update/sub/file.dat"), "sub" + sep + "file.dat");
    EXPECT_EQ(EntryDisplayPath("add/file"), "file");
    EXPECT_EQ(EntryDisplayPath("noseparator"), "noseparator");
}

// A name with a zero byte is refused: the system reads it only up to there, so
// "sub/..\0x" would be checked as harmless and opened as "sub/..".
TEST(IsInsideRelativePath, RefusesWhatLeavesTheFolder) {
    using namespace std::string_literals;
    // Parent references anywhere, absolute paths with either slash, the empty string and zero
    // bytes are all refused. A name that merely starts with "..", like "..hidden", stays inside,
    // and "." components are allowed. The Windows cases add a drive letter, a "..." component and
    // a colon.
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {"a/b.txt", true},      {"a\\b.txt", true},   {"..hidden", true},
        {"a/../b", false},      {"..", false},        {"..\\x", false},
        {"/etc/passwd", false}, {"\\Windows", false}, {"", false},
        {"a/./b", true},        {"x/..", false},      {"sub/..\0x"s, false},
        {"..\0"s, false},       {"a\0b"s, false},
#ifdef _WIN32
        {"C:\\Windows", false}, {"a\\...\\b", false}, {"file:stream", false},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideRelativePath(c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace sp
