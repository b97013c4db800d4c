// A run cut off at any moment, the order in which a run makes its changes
// durable, its journal, and one run per folder.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

#include "engine/details_log.h"
#include "engine/journal.h"
#include "engine/paths.h"
#include "engine/recovery.h"
#include "engine/run.h"
#include "support/engine_fixture.h"

namespace sp {
namespace {

const std::string kOldA = "the old a, which the update patches\n";
const std::string kNewA = "the new a, patched by the update, a little longer\n";
const std::string kOldC = "the old c in a subfolder\n";
const std::string kNewC = "the new c in a subfolder\n";

using Files = std::map<std::string, std::string>;

// An update that backs up, patches, adds a new file in a new folder, replaces a
// file by an "add/" entry, and deletes files and a folder.
const Files kOldVersion = {{"a.txt", kOldA},
                           {"b/c.txt", kOldC},
                           {"r.txt", "the user's r, replaced"},
                           {"gone.txt", "obsolete"},
                           {"olddir/x.txt", "obsolete too"},
                           {"keep.txt", "unchanged"}};
const Files kNewVersion = {{"a.txt", kNewA},
                           {"b/c.txt", kNewC},
                           {"r.txt", "the replacement"},
                           {"n/m/new.txt", "brand new"},
                           {"keep.txt", "unchanged"}};

class DurabilityTest : public test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Patch("a.txt", kOldA, kNewA);
        Patch("b/c.txt", kOldC, kNewC);
        Add("n/m/new.txt", "brand new");
        Add("r.txt", "the replacement");
        List("delete.files", {"gone.txt", "olddir\\x.txt"});
        List("delete.dirs", {"olddir"});
    }

    void InstallOldVersion() {
        ResetTarget();
        for (const auto& [name, content] : kOldVersion)
            Install(name, content);
        // Read-only originals are backed up, flushed and replaced like the others.
        for (const char* name : {"b/c.txt", "gone.txt"})
            platform::SetAttributes(At(name), platform::kAttrReadOnly);
    }

    // Every file of the target folder with its content; folders end in "/".
    Files Folder() const {
        Files files;
        for (const std::string& name : Tree())
            files[name] = name.back() == '/' ? std::string() : Content(name);
        return files;
    }
    static Files WithFolders(const Files& files) {
        Files all = files;
        for (const auto& [name, content] : files)
            for (size_t slash = name.find('/'); slash != std::string::npos;
                 slash = name.find('/', slash + 1))
                all[name.substr(0, slash + 1)] = std::string();
        return all;
    }

    // One whole silent run (no boxes) of the package on the target folder, in a
    // session of its own, as one program run would make it; with `stop_at`, one
    // that dies just before its `stop_at`-th change to the disk. `changes` gets
    // the number of changes it made.
    RunOutcome RunOnce(int stop_at = 0, std::string* log = nullptr, int* changes = nullptr) {
        RunOutcome outcome;
        auto own = RunKeepingSession(&outcome, stop_at, changes);
        if (log != nullptr) *log = own->session.run.LogText;
        return outcome;
    }
    // The same, handing back the run's session (to close it later).
    std::unique_ptr<CaseSession> RunKeepingSession(RunOutcome* outcome, int stop_at = 0,
                                                   int* changes = nullptr) {
        Open();
        auto own = TakeSession();
        own->session.settings.SilentMode = 2;
        own->session.settings.ProgramFile = dir_.File("installer.exe");
        platform::Faults() = platform::FaultPlan();
        platform::Faults().stop_at_change = stop_at;
        platform::Faults().trace = trace_;
        platform::Faults().skip_flushes = !real_flushes_;
        *outcome = FinishRun(own->session, RunUpdate(own->session));
        if (changes != nullptr) *changes = platform::Faults().changes;
        platform::Faults() = platform::FaultPlan();
        return own;
    }
    void RunCutOffAt(int change) { RunOnce(change); }
    // Where RunOnce records the changes and flushes it makes, when set.
    std::vector<std::string>* trace_ = nullptr;
    // Whether RunOnce makes its flushes (the sweeps need not wait for the disk).
    bool real_flushes_ = false;

    // The number of changes a run makes from its start to its end.
    int ChangesOfOneRun() {
        int changes = 0;
        RunOnce(0, nullptr, &changes);
        return changes;
    }
};

TEST_F(DurabilityTest, TheUpdateItselfGivesTheNewVersion) {
    real_flushes_ = true;
    InstallOldVersion();
    EXPECT_EQ(RunOnce(), RunOutcome::kCompleted);
    EXPECT_EQ(Folder(), WithFolders(kNewVersion));
}

// The sweep: the run dies before its 1st, 2nd, ... last change, the clean-up's
// included; the next run puts the folder right and installs the update.
TEST_F(DurabilityTest, ARunCutOffAtAnyChangeIsPutRightByTheNextRun) {
    InstallOldVersion();
    const int changes = ChangesOfOneRun();
    ASSERT_GT(changes, 20);
    for (int k = 1; k <= changes; ++k) {
        InstallOldVersion();
        RunCutOffAt(k);
        std::string log;
        EXPECT_EQ(RunOnce(0, &log), RunOutcome::kCompleted) << "cut off at change " << k << "\n"
                                                            << log;
        EXPECT_EQ(Folder(), WithFolders(kNewVersion)) << "cut off at change " << k << "\n" << log;
    }
}

// The recovery may be cut off too: the run after it still puts everything right.
TEST_F(DurabilityTest, ARecoveryCutOffAtAnyChangeIsDoneAgainByTheNextRun) {
    InstallOldVersion();
    const int changes = ChangesOfOneRun();
    for (int first = 3; first <= changes; first += 6) {
        InstallOldVersion();
        RunCutOffAt(first);
        // How many changes the recovering run makes, then a cut at each of them.
        const Files cut_folder = Folder();
        const int recovering = ChangesOfOneRun();
        for (int second = 1; second <= recovering; ++second) {
            ResetTarget();
            for (const auto& [name, content] : cut_folder) {
                if (name.back() == '/')
                    std::filesystem::create_directories(At(name));
                else
                    Install(name, content);
            }
            RunCutOffAt(second);
            std::string log;
            EXPECT_EQ(RunOnce(0, &log), RunOutcome::kCompleted)
                << "cut off at " << first << ", then at " << second << "\n"
                << log;
            EXPECT_EQ(Folder(), WithFolders(kNewVersion))
                << "cut off at " << first << ", then at " << second << "\n"
                << log;
        }
    }
}

// A power failure keeps what was flushed and may lose the rest. So every new file
// is flushed before it takes its name, and every original is flushed as a backup
// copy before it is changed or removed.
TEST_F(DurabilityTest, FlushesComeBeforeTheChangesThatNeedThem) {
    InstallOldVersion();
    std::vector<std::string> trace;
    trace_ = &trace;
    EXPECT_EQ(RunOnce(), RunOutcome::kCompleted);
    trace_ = nullptr;

    const std::string& target = s_.TargetFolder;
    std::map<std::string, size_t> written_at;    // a file, when it was last written
    std::map<std::string, size_t> copied_at;     // an original, when its backup was made
    std::map<std::string, std::string> copy_of;  // an original, its backup copy
    size_t flushed_all_at = 0;
    std::map<std::string, size_t> flushed_at;
    auto flushed_since = [&](const std::string& path, size_t since) {
        const auto it = flushed_at.find(path);
        return flushed_all_at > since || (it != flushed_at.end() && it->second > since);
    };
    int renames = 0, changed_originals = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& event = trace[i];
        const size_t blank = event.find(' ');
        const std::string word = event.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : event.substr(blank + 1);
        if (word == "flush") {
            if (rest == "all")
                flushed_all_at = i + 1;
            else
                flushed_at[rest] = i + 1;
        } else if (word == "create") {
            written_at[rest] = i + 1;
        } else if (word == "copy") {
            const std::string from = rest.substr(0, rest.find(' '));
            const std::string to = rest.substr(rest.find(' ') + 1);
            written_at[to] = i + 1;
            if (from.compare(0, target.size(), target) == 0) {
                copied_at[from] = i + 1;
                copy_of[from] = to;
            }
        } else if (word == "rename" || word == "remove") {
            const std::string from = rest.substr(0, rest.find(' '));
            const std::string to = word == "rename" ? rest.substr(rest.find(' ') + 1) : from;
            if (word == "rename") {
                ++renames;
                EXPECT_TRUE(written_at.count(from) && flushed_since(from, written_at[from]))
                    << event << ": renamed before its content was flushed";
            }
            if (copied_at.count(to)) {
                ++changed_originals;
                EXPECT_TRUE(flushed_since(copy_of[to], copied_at[to]))
                    << event << ": an original changed before its backup was flushed";
            }
        }
    }
    EXPECT_EQ(renames, 4);            // a.txt, b/c.txt, n/m/new.txt, r.txt
    EXPECT_EQ(changed_originals, 5);  // the three replaced, the two deleted
}

TEST_F(DurabilityTest, ASecondRunOnTheSameFolderChangesNothing) {
    InstallOldVersion();
    // Another installer holds the folder: a thread that keeps the lock until told
    // (on Windows a lock of this thread would be its own, and one of a thread
    // that has ended is free).
    std::promise<void> locked, release;
    std::thread other([&] {
        platform::FolderLock lock;
        EXPECT_TRUE(platform::LockFolder(s_.TargetFolder, &lock));
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    s_.WriteLog = true;
    RunOutcome outcome;
    auto early = RunKeepingSession(&outcome);
    EXPECT_EQ(outcome, RunOutcome::kStopped);
    early->session.Package.reset();  // Windows keeps an open package's file
    auto late = RunKeepingSession(&outcome);
    EXPECT_EQ(outcome, RunOutcome::kStopped);
    late->session.Package.reset();
    const std::string log = early->session.run.LogText;
    EXPECT_NE(log.find("Another update of this folder is running. Nothing was changed."),
              std::string::npos)
        << log;
    // Nothing was changed, so nothing is rolled back, and the log does not say so:
    // nor that files were put back (the text of a stopped run).
    EXPECT_EQ(log.find("rollback"), std::string::npos) << log;
    EXPECT_EQ(log.find(Message(Msg::LogAborted)), std::string::npos) << log;
    EXPECT_EQ(Folder(), WithFolders(kOldVersion));

    // The folder is the other run's: this log goes to the user's temporary
    // folder, and the log of that run stays, before and after it has ended.
    Install("patch.log", "the log of the run that updates the folder");
    WriteLogFile(early->session, early->session.outcome);
    EXPECT_EQ(TempLog(), log);
    release.set_value();
    other.join();
    WriteLogFile(late->session, late->session.outcome);
    EXPECT_EQ(Content("patch.log"), "the log of the run that updates the folder");
    ASSERT_TRUE(platform::RemoveFile(At("patch.log")));

    s_.WriteLog = false;
    EXPECT_EQ(RunOnce(), RunOutcome::kCompleted);
}

// A folder that this user may not change (Program Files) is refused before
// anything changes, an interrupted run's recovery included: the run says why,
// in a box where someone may be asked, and nothing claims a rollback.
TEST_F(DurabilityTest, AFolderThisUserMayNotChangeIsRefusedBeforeAnything) {
    for (int silent_mode : {0, 1, 2}) {
        SCOPED_TRACE("SilentMode " + std::to_string(silent_mode));
        ResetTarget();
        InstallOldVersion();
        RunCutOffAt(6);  // an interrupted run leaves its journal
        const Files interrupted = Folder();
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        session.settings.SilentMode = silent_mode;
        session.settings.ProgramFile = dir_.File("installer.exe");
        platform::Faults().no_rights = s_.TargetFolder;
        std::vector<std::string> changes;
        platform::Faults().trace = &changes;
        EXPECT_EQ(FinishRun(session, RunUpdate(session)), RunOutcome::kStopped);
        EXPECT_EQ(changes, std::vector<std::string>{});
        platform::Faults() = platform::FaultPlan();

        const std::string why = "You may not change the files in " + s_.TargetFolder +
                                ": the update needs administrator rights there. Nothing was "
                                "changed.";
        const std::string& log = session.run.LogText;
        EXPECT_NE(log.find(why), std::string::npos) << log;
        EXPECT_EQ(log.find("rollback"), std::string::npos) << log;
        EXPECT_EQ(log.find(Message(Msg::LogAborted)), std::string::npos) << log;
        std::vector<std::string> boxes;
        for (const auto& box : own->view.boxes)
            boxes.push_back(box.text);
        EXPECT_EQ(boxes,
                  silent_mode == 2 ? std::vector<std::string>{} : std::vector<std::string>{why});
        session.Package.reset();
        EXPECT_EQ(Folder(), interrupted);
        // Given the rights, the next run puts the interrupted one back and updates.
        EXPECT_EQ(RunOnce(), RunOutcome::kCompleted);
        EXPECT_EQ(Folder(), WithFolders(kNewVersion));
    }
}

TEST_F(DurabilityTest, RecoveryLogsUnderItsOwnHeadingAndRemovesTheBackup) {
    InstallOldVersion();
    RunCutOffAt(ChangesOfOneRun() / 2);
    std::string log;
    EXPECT_EQ(RunOnce(0, &log), RunOutcome::kCompleted);
    EXPECT_NE(log.find("An earlier update of this folder was interrupted."), std::string::npos)
        << log;
    EXPECT_NE(log.find("The interrupted update was undone."), std::string::npos) << log;
    EXPECT_EQ(Folder(), WithFolders(kNewVersion));
}

// The backup folder's name comes from the system: Windows gives "wz" + one to
// four hex digits, Wine a fifth when its counter passes FFFF. A run cut off
// under any such name is still found and undone.
TEST_F(DurabilityTest, ABackupUnderAnyNameTheSystemGivesIsRecovered) {
    for (const std::string name : {"wz1.tmp", "WZFFFF.TMP", "wz10000.tmp", "wz10001.tmp"}) {
        InstallOldVersion();
        RunCutOffAt(ChangesOfOneRun() / 2);
        std::string backup;
        for (const std::string& entry : Tree())
            if (entry.rfind("wz", 0) == 0 && entry.find('/') == entry.size() - 1) backup = entry;
        ASSERT_FALSE(backup.empty());
        backup.pop_back();
        ASSERT_TRUE(platform::MoveFolder(At(backup), At(name))) << name;
        std::string log;
        EXPECT_EQ(RunOnce(0, &log), RunOutcome::kCompleted) << name << "\n" << log;
        EXPECT_NE(log.find("The interrupted update was undone."), std::string::npos) << name << "\n"
                                                                                     << log;
        EXPECT_EQ(Folder(), WithFolders(kNewVersion)) << name;
    }
}

// A run that keeps its backup under a full BackupPath, cut off at any change:
// the recovery either undoes it (nothing kept anywhere) or, once the run had
// installed the update, keeps the backup where the run would have.
TEST_F(DurabilityTest, ARunKeepingItsBackupElsewhereIsRecoveredAtAnyChange) {
    const std::string kept = (dir_.path() / "backups" / "app-1.0").string();
    s_.BackupPath = kept;
    s_.BackupPathGiven = true;
    InstallOldVersion();
    const int changes = ChangesOfOneRun();
    std::string saved;
    ASSERT_TRUE(platform::ReadWholeFile(JoinPath(kept, "a.txt"), &saved));
    EXPECT_EQ(saved, kOldA);
    for (int k = 1; k <= changes; ++k) {
        // A copy of a read-only file is read-only too (on Windows that stops its removal).
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir_.path() / "backups", ec))
            platform::SetAttributes(e.path().string(), platform::kAttrArchive);
        std::filesystem::remove_all(dir_.path() / "backups");
        InstallOldVersion();
        RunCutOffAt(k);
        Open();
        auto own = TakeSession();
        own->session.settings.SilentMode = 2;
        EXPECT_TRUE(RecoverInterruptedRuns(own->session)) << k;
        const bool installed = Content("a.txt") == kNewA;
        EXPECT_EQ(Folder(), WithFolders(installed ? kNewVersion : kOldVersion))
            << "cut off at change " << k << "\n"
            << own->session.run.LogText;
        EXPECT_EQ(platform::ReadWholeFile(JoinPath(kept, "a.txt"), &saved) && saved == kOldA,
                  installed)
            << "cut off at change " << k;
    }
}

TEST(Journal, ReadsWhatItWroteAndIgnoresATornLastLine) {
    const std::string odd = "dir\\with\nline break\rand\\\\slashes";
    const std::string text = "selfpatch journal 1\n" + JournalLine("product", "Zed") +
                             JournalLine("new", odd) + JournalLine("backup", "a.txt") +
                             JournalLine("mkdir", "n") + "backup torn-without-end";
    Journal journal;
    ASSERT_TRUE(ParseJournal(text, &journal));
    EXPECT_EQ(journal.product, "Zed");
    EXPECT_EQ(journal.new_files, StringList{odd});
    EXPECT_EQ(journal.backups, StringList{"a.txt"});
    EXPECT_EQ(journal.new_folders, StringList{"n"});
    EXPECT_FALSE(journal.complete);

    const struct {
        const char* what;
        std::string text;
        bool parsed, complete, installed;
    } cases[] = {
        {"empty", "", false, false, false},
        {"torn header", "selfpatch jour", false, false, false},
        {"another file", "hello\n", false, false, false},
        {"installed", "selfpatch journal 1\ncomplete \n", true, true, true},
        {"undone", "selfpatch journal 1\nundone \n", true, true, false},
        {"torn mark", "selfpatch journal 1\ncompl", true, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseJournal(c.text, &journal), c.parsed) << c.what;
        EXPECT_EQ(journal.complete, c.complete) << c.what;
        EXPECT_EQ(journal.installed, c.installed) << c.what;
    }
}

}  // namespace
}  // namespace sp
