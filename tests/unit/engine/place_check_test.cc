// A file that cannot take its place fails at its item, with its true reason, and
// before anything of it is written; a rename that fails all the same at the end
// of the phase is a step of its own in the log.
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/replace.h"
#include "engine/run.h"
#include "support/engine_fixture.h"
#include "texts/lang.h"

namespace sp {
namespace {

const std::string kOld = "old content of a file that the update patches\n";
const std::string kNew = "new content of a file that the update has patched\n";

class PlaceCheckTest : public test::EngineTest {
  protected:
    void TearDown() override {
        Release();
        EngineTest::TearDown();
    }
    // Makes `path` immutable with chattr; false (and a printed skip) where the
    // file system or the user cannot.
    bool MakeImmutable(const std::string& path) {
        if (std::system(("chattr +i \"" + path + "\" 2>/dev/null").c_str()) != 0) {
            std::printf("SKIPPED: chattr +i is not possible here (%s)\n", path.c_str());
            return false;
        }
        immutable_.push_back(path);
        return true;
    }
    // Undoes what a case made: immutable files, a folder made unwritable, a
    // handle held, a locked file.
    void Release() {
        for (const std::string& path : immutable_)
            std::system(("chattr -i \"" + path + "\" 2>/dev/null").c_str());
        immutable_.clear();
        if (std::filesystem::exists(At("sub")))
            std::filesystem::permissions(At("sub"), std::filesystem::perms::owner_all);
#ifdef _WIN32
        if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
        held_ = INVALID_HANDLE_VALUE;
#endif
        platform::Faults().locked.clear();
    }
    std::vector<std::string> immutable_;
#ifdef _WIN32
    HANDLE held_ = INVALID_HANDLE_VALUE;
#endif
};

enum class Op { kAdd, kPatch, kSimulate, kCreateFile };

// Each place that cannot be taken, for every operation that writes a file. The
// item fails with its own code, leaves no temporary, makes no folder and hands
// in nothing for the phase's renames.
TEST_F(PlaceCheckTest, PlacesThatCannotBeTakenFailAtTheItem) {
    const struct {
        const char* what;
        Op op;
        const char* item;               // the file of the item
        std::function<bool()> prepare;  // false: not possible here
        Result expected;
    } cases[] = {
        {"a folder where an added file goes", Op::kAdd, "f.txt",
         [this] { return std::filesystem::create_directories(At("f.txt/inner")); },
         Result::kPlaceIsFolder},
        {"a folder where an empty file goes", Op::kCreateFile, "f.txt",
         [this] { return std::filesystem::create_directories(At("f.txt")); },
         Result::kPlaceIsFolder},
        {"a file where the added file's folder goes", Op::kAdd, "blocker/x.txt",
         [this] { return platform::WriteWholeFile(At("blocker"), "a file"); },
         Result::kPlaceNeedsFolder},
        {"a locked file to replace", Op::kAdd, "sub/f.txt",
         [this] {
             platform::Faults().locked = At("sub/f.txt");
             return true;
         },
         Result::kPlaceProtected},
        {"a locked file to patch", Op::kPatch, "sub/f.txt",
         [this] {
             platform::Faults().locked = At("sub/f.txt");
             return true;
         },
         Result::kPlaceProtected},
        {"a locked file, simulated", Op::kSimulate, "sub/f.txt",
         [this] {
             platform::Faults().locked = At("sub/f.txt");
             return true;
         },
         Result::kPlaceProtected},
#ifdef _WIN32
        // Another program holds the file open without sharing it.
        {"a file in use", Op::kPatch, "sub/f.txt",
         [this] {
             held_ = CreateFileA(At("sub/f.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
             return held_ != INVALID_HANDLE_VALUE;
         },
         Result::kPlaceInUse},
#else
        {"an immutable file to patch", Op::kPatch, "sub/f.txt",
         [this] { return MakeImmutable(At("sub/f.txt")); }, Result::kPlaceProtected},
        // Root may write in any folder, but not in an immutable one.
        {"a folder that may not be written", Op::kPatch, "sub/f.txt",
         [this] {
             if (geteuid() == 0) return MakeImmutable(At("sub"));
             std::filesystem::permissions(At("sub"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
             return true;
         },
         geteuid() == 0 ? Result::kPlaceProtected : Result::kPlaceNotWritable},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release();
        ResetTarget();
        entries_.clear();
        Install("sub/f.txt", kOld);
        Patch("sub/f.txt", kOld, kNew);
        Add(c.item, "added");
        List("create.files", {"f.txt"});
        UpdatePackage& package = Open();
        if (!c.prepare()) continue;
        Result code = Result::kOk;
        const std::string item = c.item;
        switch (c.op) {
            case Op::kAdd:
                code = OnEntry(AddFile, "add/" + item, PhaseAdding);
                break;
            case Op::kPatch:
                code = OnEntry(PatchOneFile, "update/" + item, PhasePatching);
                break;
            case Op::kSimulate:
                code = OnEntry(PatchOneFile, "update/" + item, PhaseSimulating);
                break;
            case Op::kCreateFile:
                code = CreateListedFile(session_, package, item);
                break;
        }
        Release();
        EXPECT_EQ(code, c.expected);
        EXPECT_FALSE(platform::FileOrLinkExists(TemporaryNameOf(At(item))));
        EXPECT_TRUE(run_.Pending.empty());
        EXPECT_TRUE(run_.CreatedFolders.empty());
        EXPECT_EQ(Content("sub/f.txt"), kOld);
    }
}

// Whole silent runs: the item that cannot take its place is logged once, with
// its reason, and the run is rolled back. A rename that fails all the same (the
// file was locked once its new content was written) is logged as its own step.
TEST_F(PlaceCheckTest, EachFailingPlaceIsLoggedOnceWithItsReason) {
    const auto failed = [](const char* item, Msg reason) {
        return std::string(item) + "... FAILED, " + BuiltInMessage(reason) + "\r\n";
    };
    static std::string lock_when_written;
    const struct {
        const char* what;
        std::function<bool()> prepare;  // false: not possible here
        const char* item;               // its log line's start
        std::string line;
    } cases[] = {
        {"locked before the run",
         [this] {
             platform::Faults().locked = At("a.txt");
             return true;
         },
         "patching a.txt", failed("patching a.txt", Msg::ErrPlaceProtected)},
        {"a folder in the way",
         [this] { return std::filesystem::create_directories(At("n.txt/x")); }, "adding n.txt",
         failed("adding n.txt", Msg::ErrPlaceIsFolder)},
        {"a file in the way of its folder",
         [this] { return platform::WriteWholeFile(At("d"), "the user's"); }, "adding d",
         failed(("adding d" + std::string(1, platform::kSeparator) + "x.txt").c_str(),
                Msg::ErrPlaceNeedsFolder)},
#ifdef _WIN32
        {"a file in use",
         [this] {
             held_ = CreateFileA(At("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
             return held_ != INVALID_HANDLE_VALUE;
         },
         "patching a.txt", failed("patching a.txt", Msg::ErrPlaceInUse)},
#else
        {"an immutable file", [this] { return MakeImmutable(At("a.txt")); }, "patching a.txt",
         failed("patching a.txt", Msg::ErrPlaceProtected)},
#endif
        {"locked once written",
         [this] {
             lock_when_written = At("a.txt");
             return true;
         },
         "patching a.txt",
         "patching a.txt... OK\r\n" + failed("Replacing a.txt", Msg::ErrPlaceProtected)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release();
        ResetTarget();
        entries_.clear();
        Install("a.txt", kOld);
        Patch("a.txt", kOld, kNew);
        Add("n.txt", "added");
        Add("d/x.txt", "added");
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        session.settings.SilentMode = 2;
        lock_when_written.clear();
        if (!c.prepare()) continue;
        platform::Faults().before_change = [](int) {
            if (!lock_when_written.empty() &&
                platform::FileExists(TemporaryNameOf(lock_when_written)))
                platform::Faults().locked = lock_when_written;
        };
        EXPECT_EQ(FinishRun(session, RunUpdate(session)), RunOutcome::kStopped);
        platform::Faults().before_change = nullptr;
        Release();
        const std::string& log = own->view.log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The item has one line: it is never said done and then failed.
        EXPECT_EQ(log.find(c.item), log.rfind(c.item)) << log;
        EXPECT_EQ(Content("a.txt"), kOld);
        EXPECT_FALSE(Exists("n.txt"));
        EXPECT_FALSE(platform::FileOrLinkExists(TemporaryNameOf(At("a.txt"))));
    }
}

// A file that another program holds open is told as such wherever the run
// meets it (the version check, the backup, the patch), never as a wrong version
// or a write that failed, and the box and the log name the programs holding it.
TEST_F(PlaceCheckTest, AFileInUseIsToldWithTheProgramsThatHoldIt) {
    const std::string held_by = "Open in: Demo App (process 4412), Notepad (process 77)";
    const std::string in_use = BuiltInMessage(Msg::ErrPlaceInUse);
    const struct {
        const char* what;
        bool version_check;
        int fail_reads;  // opens of the file that fail (as a sharing violation does)
        int fail_copies;
        int silent_mode;
        std::deque<Answer> answers;
        size_t boxes;           // all of them tell the file in use
        const char* log_label;  // the last item's line that says it
    } cases[] = {
        {"at the version check, stopped", true, 1, 0, 0, {Answer::kAbort}, 1, "check"},
        // Ignore goes on without the file's check; its own item asks again.
        {"at the version check, ignored",
         true,
         1,
         0,
         0,
         {Answer::kIgnore, Answer::kAbort},
         2,
         "patch"},
        {"at the backup", false, 0, 1, 0, {Answer::kAbort}, 1, "backing up"},
        {"at the patch", false, 0, 0, 0, {Answer::kAbort}, 1, "patch"},
        {"at the version check, silent", true, 1, 0, 2, {}, 0, "check"},
        {"at the patch, silent", false, 0, 0, 2, {}, 0, "patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetTarget();
        entries_.clear();
        Install("a.txt", kOld);
        Patch("a.txt", kOld, kNew);
        if (c.version_check) List("old.files", {DigestLine(kOld, "a.txt")});
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        session.settings.SilentMode = c.silent_mode;
        session.settings.SmartVersionCheck = c.version_check;
        own->view.answers = c.answers;
        platform::Faults().in_use = At("a.txt");
        platform::Faults().holders = "Demo App (process 4412), Notepad (process 77)";
        platform::Faults().fail_opens_for_reading = c.fail_reads;
        platform::Faults().fail_copies = c.fail_copies;

        EXPECT_EQ(FinishRun(session, RunUpdate(session)), RunOutcome::kStopped);
        platform::Faults() = platform::FaultPlan();

        ASSERT_EQ(own->view.boxes.size(), c.boxes);
        for (const auto& box : own->view.boxes) {
            EXPECT_EQ(box.text, in_use + "\r\nFile: " + At("a.txt") + "\r\n" + held_by);
            EXPECT_EQ(box.question, Question::kAbortRetryIgnore);
        }
        const std::string& log = own->view.log;
        const std::string line = "a.txt... FAILED, " + in_use + " " + held_by + "\r\n";
        const size_t at = log.rfind(line);  // the last item that met it
        ASSERT_NE(at, std::string::npos) << log;
        const size_t line_start = log.rfind('\n', at) + 1;
        EXPECT_NE(log.substr(line_start, at - line_start).find(c.log_label), std::string::npos)
            << log.substr(line_start, at - line_start + line.size());
        EXPECT_EQ(log.find("Unknown"), std::string::npos) << "no wrong version is claimed";
        EXPECT_EQ(Content("a.txt"), kOld);
    }
}

// Where the system names nobody, the text says only that the file is in use.
TEST_F(PlaceCheckTest, AFileInUseByNobodyNamedIsToldWithoutNames) {
    platform::Faults().holders.clear();
    const ResultMessages texts = ResultTexts(Result::kPlaceInUse, At("a.txt"));
    EXPECT_EQ(texts.result, BuiltInMessage(Msg::ErrPlaceInUse));
    EXPECT_EQ(texts.prompt, texts.result + "\r\nFile: " + At("a.txt"));
}

}  // namespace
}  // namespace sp
