// The exit code tells the outcome, in every mode: the real Linux installer on
// the two-file update, as a person runs it (the wizard on a pseudo-terminal), as
// a deployment runs it (SilentMode 1 answered on a terminal, SilentMode 2 on a
// terminal that nobody answers) and where nobody can answer (no terminal).
#include "platform/platform.h"
#include "stub_fixture.h"

namespace sp::stub_e2e {
namespace {

enum class Mode { kWizard, kSilent1, kSilent2, kNoTerminal };

// What the run meets.
enum class Situation {
    kClean,
    kFailureStops,    // a damaged patch, answered Abort (SilentMode 2: always)
    kFailureIgnored,  // a damaged patch, answered Ignore
    kCancelled,       // the wizard's Cancel, confirmed
    kNoFolder,        // FixedPath names a folder that is not there
    kAnotherRun,      // another installer holds the folder
    kRestoreFails,    // a file can be neither replaced nor put back
    kDamagedInstaller,
};

enum class State { kOld, kNew, kMixed };  // kMixed: a.txt new, b.txt old

const char* const kSituationNames[] = {
    "clean",     "failure stops",     "failure ignored", "cancelled",
    "no folder", "another run going", "restore fails",   "damaged installer",
};

struct OutcomeCase {
    Situation situation;
    Mode mode;
    std::string script;  // the answers on the terminal
    int code;
    State state;
    std::string in_err;  // what standard error holds; empty: nothing
};

const char kClose[] = "expect Choice \\(Enter = Close\\): \nsend \\n\n";
const char kOk[] = "expect \\[O\\]K \\(Enter = OK\\): \nsend \\n\n";
const char kFailure[] =
    "expect THE PATCH IS DAMAGED\nexpect \\[A\\]bort \\[R\\]etry \\[I\\]gnore.*: \n";
const char kConfirm[] = "expect \\[Y\\]es \\[N\\]o.*: \nsend y\\n\n";

std::string Name(Mode mode) {
    switch (mode) {
        case Mode::kWizard:
            return "wizard";
        case Mode::kSilent1:
            return "silent 1";
        case Mode::kSilent2:
            return "silent 2";
        case Mode::kNoTerminal:
            return "no terminal";
    }
    return "";
}

class OutcomeTest : public StubTest {
  protected:
    std::string InstallFor(const OutcomeCase& c) const {
        std::string install = "ProductName = Demo\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\n";
        if (c.mode == Mode::kSilent1) install += "Silent = 1\r\n";
        if (c.mode == Mode::kSilent2) install += "Silent = 2\r\n";
        if (c.situation == Situation::kCancelled) install += "ShowWelcome = 1\r\n";
        const std::string folder =
            c.situation == Situation::kNoFolder ? dir_.File("not-there") : app_;
        return install + "WriteLog = 1\r\nFixedPath = " + folder + "\r\n";
    }

    std::vector<ZipEntry> EntriesFor(const OutcomeCase& c) const {
        const bool damaged =
            c.situation == Situation::kFailureStops || c.situation == Situation::kFailureIgnored;
        std::vector<ZipEntry> entries =
            TwoFilesEntries(InstallFor(c), damaged ? Fault::kDamagedPatch : Fault::kNone);
        if (c.situation == Situation::kDamagedInstaller) entries.erase(entries.begin() + 1);
        return entries;
    }
};

TEST_F(OutcomeTest, ExitCodeTellsTheOutcomeInEveryMode) {
    const std::string ignore = std::string(kFailure) + "send i\\n\n";
    const std::string abort = std::string(kFailure) + "send a\\n\n";
    const std::string folder_box = "expect not-there\" doesn't exist\\.\n" + std::string(kOk);
    const std::string busy = "expect Another update of Demo is running\n" + std::string(kOk);
    const OutcomeCase cases[] = {
        {Situation::kClean, Mode::kWizard, kClose, 0, State::kNew, ""},
        {Situation::kClean, Mode::kSilent1,
         "expect The update was installed successfully\\.\n" + std::string(kOk), 0, State::kNew,
         ""},
        {Situation::kClean, Mode::kSilent2, "", 0, State::kNew, ""},
        {Situation::kClean, Mode::kNoTerminal, "", 1, State::kOld,
         "Demo 1.0 to 2.0 update: this update shows its pages on a terminal, and there is "
         "none: nothing was changed.\n"},

        {Situation::kFailureStops, Mode::kWizard, abort + kClose, 1, State::kOld, ""},
        {Situation::kFailureStops, Mode::kSilent1,
         abort + "expect The update was not installed\\.\n" + kOk, 1, State::kOld, ""},
        // SilentMode 2 says in one line why nothing was installed, and where the log is.
        {Situation::kFailureStops, Mode::kSilent2, "", 1, State::kOld,
         "Demo 1.0 to 2.0 update: " + app_ + "/b.txt: THE PATCH IS DAMAGED The log is in " + app_ +
             "/patch.log.\n"},

        {Situation::kFailureIgnored, Mode::kWizard, ignore + kClose, 2, State::kMixed, ""},
        {Situation::kFailureIgnored, Mode::kSilent1, ignore + "expect some steps failed\\.\n" + kOk,
         2, State::kMixed, ""},

        {Situation::kCancelled, Mode::kWizard,
         "expect Choice \\(Enter = Next >\\): \nsend c\\n\n" + std::string(kConfirm), 1,
         State::kOld, ""},

        {Situation::kNoFolder, Mode::kWizard,
         folder_box + "expect Please select folder .*: \nsend c\\n\n" + kConfirm, 1, State::kOld,
         ""},
        {Situation::kNoFolder, Mode::kSilent1, folder_box, 1, State::kOld, ""},
        // Nobody is kept waiting: the script answers nothing.
        {Situation::kNoFolder, Mode::kSilent2, "", 1, State::kOld,
         "Demo 1.0 to 2.0 update: Folder \"" + dir_.File("not-there") +
             "\" doesn't exist. Update cannot be installed! The log is in " + TempLogPath() +
             ".\n"},

        // The folder is busy: the wizard asks for it again.
        {Situation::kAnotherRun, Mode::kWizard,
         busy + "expect Please select folder .*: \nsend c\\n\n" + kConfirm, 1, State::kOld, ""},
        {Situation::kAnotherRun, Mode::kSilent1,
         busy + "expect The update was not installed\\.\n" + kOk, 1, State::kOld, ""},
        {Situation::kAnotherRun, Mode::kSilent2, "", 1, State::kOld,
         "Demo 1.0 to 2.0 update: " + app_ +
             ": Another update of Demo is running in this folder. Nothing was changed. The log is "
             "in " +
             TempLogPath() + ".\n"},

        // A file that cannot be replaced cannot be put back either; it never changed.
        {Situation::kRestoreFails, Mode::kSilent2, "", 1, State::kOld,
         "Demo 1.0 to 2.0 update: " + app_ +
             "/b.txt: The file or its folder is protected against changes (immutable or "
             "read-only). The log is in " +
             app_ + "/patch.log.\n"},

        {Situation::kDamagedInstaller, Mode::kWizard,
         "expect The update package is damaged\nexpect \\[O\\]K.*: \nsend \\n\n", 1, State::kOld,
         ""},
        {Situation::kDamagedInstaller, Mode::kNoTerminal, "", 1, State::kOld,
         "The update package is damaged"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(Name(c.mode) + ", " + kSituationNames[static_cast<int>(c.situation)]);
        fs::remove_all(app_);
        Install(TwoFilesOld());
        const std::string installer = Installer(EntriesFor(c));
        platform::FolderLock held;
        if (c.situation == Situation::kAnotherRun) {
            ASSERT_TRUE(platform::LockFolder(app_, &held));
        }
        const std::string locked =
            c.situation == Situation::kRestoreFails ? (fs::path(app_) / "b.txt").string() : "";

        int code;
        if (c.mode == Mode::kNoTerminal) {
            code = RunWithoutTerminal(installer, locked);
        } else {
            std::string options = "--stderr \"" + dir_.File("err") + "\"";
            if (!locked.empty()) options += " --locked \"" + locked + "\"";
            code = RunOnTerminal(installer, c.script, options);
        }
        held.Release();
        EXPECT_EQ(code, c.code) << screen() << err();

        Tree tree = Installed();
        bool had_backup = false;
        for (auto it = tree.begin(); it != tree.end();) {
            if (it->first.rfind("wz", 0) == 0) {
                had_backup = true;
                it = tree.erase(it);
            } else {
                ++it;
            }
        }
        Tree expected = c.state == State::kNew ? TwoFilesNew() : TwoFilesOld();
        if (c.state == State::kMixed) expected["a.txt"] = TwoFilesNew()["a.txt"];
        EXPECT_EQ(tree, expected);
        // The file that could not be replaced never changed: it is as it was, and
        // nothing is left behind.
        EXPECT_FALSE(had_backup);
        if (c.in_err.empty())
            EXPECT_EQ(err(), "");
        else if (c.mode == Mode::kSilent2)
            EXPECT_EQ(err(), c.in_err);  // one line
        else
            EXPECT_NE(err().find(c.in_err), std::string::npos) << err();
    }
}

}  // namespace
}  // namespace sp::stub_e2e
