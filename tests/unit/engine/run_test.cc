// Whole runs: RunUpdate and FinishRun on real folders, with every outcome.
#include "engine/run.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine/details_log.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "support/engine_fixture.h"
#include "texts/format.h"

namespace sp {
namespace {

const std::string kOld = "old content of a file that the update patches\n";
const std::string kNew = "new content of a file that the update has patched\n";

class RunTest : public test::EngineTest {
  protected:
    // Runs the update on the fixture's own session and hands its outcome straight to FinishRun,
    // which does the rollback or the backup's removal, so a test sees the outcome the run ends
    // with rather than the one RunUpdate returns.
    RunOutcome RunAndFinish() { return FinishRun(session_, RunUpdate(session_)); }
    // Takes its copy by value and swaps each '/' in place, so "new/n.txt" becomes "new\n.txt"
    // where kSeparator is a backslash and stays unchanged elsewhere.
    std::string N(std::string path) const {  // "/" to this system's separator
        for (char& c : path)
            if (c == '/') c = platform::kSeparator;
        return path;
    }
    // The log after its first two lines (the header carries the date and time).
    std::string LogBody() const {
        // The header ends with the line naming the target folder, so the body starts right after
        // "Target: <folder>\r\n"; if that line is not found, the whole log is returned and a
        // comparison against it fails visibly instead of silently matching a tail.
        const std::string header_end = "Target: " + s_.TargetFolder + "\r\n";
        const size_t at = view_.log.find(header_end);
        return at == std::string::npos ? view_.log : view_.log.substr(at + header_end.size());
    }
    // BackupFolder is joined under the target folder, so this is where the run's temporary backup
    // copies lie for the fixture's session.
    std::string BackupRoot() const { return JoinPath(s_.TargetFolder, session_.run.BackupFolder); }
};

TEST_F(RunTest, CompletedRunAndItsLog) {
    Install("a.txt", kOld);
    Install("old.txt", "obsolete");
    std::filesystem::create_directories(At("olddir"));
    Patch("a.txt", kOld, kNew);
    Add("new/n.txt", "added");
    List("delete.files", {"old.txt"});
    List("delete.dirs", {"olddir"});
    Open();
    EXPECT_EQ(RunAndFinish(), RunOutcome::kCompleted);

    // The deleted file and folder are gone and the added file's folder was made, so the tree holds
    // only the patched file and the new one.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "new/", "new/n.txt"}));
    EXPECT_EQ(Content("a.txt"), kNew);
    EXPECT_EQ(view_.log.substr(0, view_.log.find(" started at ")), "Update of Zed from 1.0 to 2.0");
    const std::string root = BackupRoot();
    // Only files the run changes or removes are backed up (a.txt patched, old.txt deleted); the
    // added n.txt has nothing to back up. The backup copies are then deleted in the reverse order
    // of their making before their folder is removed.
    EXPECT_EQ(LogBody(),
              "\r\n[backup]\r\nbacking up a.txt... OK\r\n"
              "backing up old.txt... OK\r\n"
              "\r\n[patch]\r\npatching a.txt... OK\r\n"
              "\r\n[add]\r\nadding " +
                  N("new/n.txt") +
                  "... OK\r\n"
                  "\r\n[delete files]\r\ndeleting old.txt... OK\r\n"
                  "\r\n[delete folders]\r\nremoving olddir... OK\r\n"
                  "\r\nRemoving the backup copies:\r\ndeleting " +
                  JoinPath(root, "old.txt") +
                  "... OK\r\n"
                  "deleting " +
                  JoinPath(root, "a.txt") +
                  "... OK\r\n"
                  "removing " +
                  root +
                  "... OK\r\n"
                  "\r\nFinished.");
    EXPECT_EQ(view_.shown.title, "Completed");
    EXPECT_EQ(view_.shown.subtitle, "Zed is 2.0 now");
    EXPECT_EQ(view_.shown.status, "Done");
    // Six steps: the two backups, one patch, one add, one deleted file and one removed folder; the
    // position reaching the maximum shows every step was counted once.
    EXPECT_EQ(view_.shown.progress_max, 6);
    EXPECT_EQ(view_.shown.progress_position, 6);
    EXPECT_TRUE(session_.state.RunFinished);
    EXPECT_FALSE(session_.state.StopRequested);
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(RunTest, ProgressMaximum) {
    for (const char* name : {"p1", "p2", "p3"}) {
        Install(name, kOld);
        Patch(name, kOld, kNew);
    }
    Add("n1", "x");
    Add("n2", "y");
    for (const char* name : {"d1", "d2", "d3", "d4"})
        Install(name, "x");
    List("delete.files", {"d1", "d2", "d3", "d4"});
    std::filesystem::create_directories(At("dir"));
    List("delete.dirs", {"dir"});
    Open();
    s_.SimulatePatch = true;
    int32_t max_before_simulation = -1;
    // Catches progress_max the first time a message arrives in the simulating phase, to prove the
    // maximum already includes the simulation steps before they run instead of growing during
    // them.
    view_.on_messages = [&] {
        if (max_before_simulation < 0 && session_.run.CurrentPhase == PhaseSimulating)
            max_before_simulation = view_.shown.progress_max;
    };
    RunUpdate(session_);
    // The terms line up with the counts of the completed run above: three patched files at two
    // steps each (backup and patch), two added files, four deleted files at two each, one folder
    // and three simulated patches, 6 + 2 + 8 + 1 + 3 = 20.
    EXPECT_EQ(max_before_simulation, 6 + 2 + 8 + 1 + 3);
    EXPECT_EQ(view_.shown.progress_max, 20);
    EXPECT_EQ(view_.shown.progress_position, 20);
    EXPECT_NE(view_.log.find("[simulate]\r\nsimulating p1... OK"), std::string::npos);
}

TEST_F(RunTest, StoppedWhilePatchingRestoresEveryBackedUpFile) {
    Install("a.txt", kOld);
    Install("b.txt", kOld);
    Install("c.txt", kOld);
    Install("gone.txt", "deleted later");
    Patch("a.txt", kOld, kNew);
    // A patch entry that is not a valid patch makes b.txt fail during patching, after a.txt was
    // already written under its temporary name.
    entries_.push_back({"update/b.txt", "damaged patch"});
    Patch("c.txt", kOld, kNew);
    List("delete.files", {"gone.txt"});
    Open();
    // Silent mode 2 shows no boxes and takes no answers, so the failure stops the run on its own;
    // the empty boxes list below checks that.
    s_.SilentMode = 2;
    const RunOutcome outcome = RunUpdate(session_);
    EXPECT_EQ(outcome, RunOutcome::kStopped);
    EXPECT_EQ(session_.run.CurrentPhase, PhasePatching);
    // A phase gives its files their names only once all of them are written.
    EXPECT_EQ(Content("a.txt"), kOld);
    EXPECT_EQ(FinishRun(session_, outcome), RunOutcome::kStopped);

    // gone.txt is still there because the deleting phase was never reached, and no temporary name
    // is left over from the written a.txt.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "gone.txt"}));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(Content(name), kOld) << name;
    EXPECT_TRUE(view_.boxes.empty());
    EXPECT_NE(view_.log.find("patching b.txt... FAILED, corrupt patch\r\n"
                             "\r\n\r\n*** Performing rollback ***\r\n\r\n[restore]\r\n"),
              std::string::npos)
        << view_.log;
    EXPECT_NE(view_.log.find("restoring " + JoinPath(BackupRoot(), "a.txt") + "... OK"),
              std::string::npos);
    // Twelve characters: the two line breaks (four) and "Aborted." (eight), so the log ends with
    // exactly that word.
    EXPECT_EQ(view_.log.substr(view_.log.size() - 12), "\r\n\r\nAborted.");
    EXPECT_EQ(view_.shown.title, "Aborted");
    EXPECT_EQ(view_.shown.subtitle, "Zed 1.0 not updated");
    EXPECT_FALSE(session_.state.StopRequested);
    EXPECT_TRUE(session_.state.RunFinished);
}

TEST_F(RunTest, StoppedWhileAddingRemovesWhatWasAdded) {
    Install("a.txt", kOld);
    Install("replaced.txt", "the user's old file");
    Patch("a.txt", kOld, kNew);
    Add("x/y/new.txt", "new");
    Add("replaced.txt", "replacement");
    // A CRC that does not match the data makes extracting this entry fail, after x/y/new.txt was
    // added and replaced.txt was overwritten, so both must be undone.
    test::ZipEntry broken{"add/z/broken.txt", "data"};
    broken.crc = 1;
    entries_.push_back(broken);
    Open();
    s_.SilentMode = 2;
    RunAndFinish();
    EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "replaced.txt"}));
    EXPECT_EQ(Content("a.txt"), kOld);
    EXPECT_EQ(Content("replaced.txt"), "the user's old file");
    // Created folders go innermost first.
    EXPECT_NE(view_.log.find("removing " + At("z") + "... OK\r\nremoving " + At("x/y") +
                             "... OK\r\nremoving " + At("x") + "... OK"),
              std::string::npos)
        << view_.log;
}

TEST_F(RunTest, StoppedWhileDeletingBringsBackFilesAndOnlyTheirFolders) {
    Install("e/f.txt", "in a folder that goes");
    std::filesystem::create_directories(At("d/sub"));
    Install("z/user.txt", "the user's own file keeps z");
    // List names use a backslash as their separator whatever the system, as the delete lists do
    // throughout these tests.
    List("delete.files", {"e\\f.txt"});
    List("delete.dirs", {"d", "d\\sub", "e", "z"});
    Open();
    s_.SilentMode = 2;
    const RunOutcome outcome = RunUpdate(session_);
    // The stopped run still reports PhaseDeletingFiles although the failing item is a folder from
    // delete.dirs.
    EXPECT_EQ(session_.run.CurrentPhase, PhaseDeletingFiles);
    FinishRun(session_, outcome);
    // z failed first (the walk goes backwards); e went before it, and comes back
    // because a restored file lies in it; d and d/sub were never reached.
    EXPECT_EQ(Content("e/f.txt"), "in a folder that goes");
    // d/sub was never reached by the backward walk, so it stays untouched rather than being
    // recreated.
    EXPECT_TRUE(FolderThere("d/sub"));
    EXPECT_EQ(Content("z/user.txt"), "the user's own file keeps z");
    EXPECT_EQ(view_.shown.title, "Aborted");
}

TEST_F(RunTest, IgnoredFailureCompletesWithErrors) {
    Install("a.txt", "not the old version");
    Patch("a.txt", kOld, kNew);
    Add("n.txt", "added");
    Open();
    s_.Run = "app";
    // With the installed a.txt not being the old version, its patch fails; the two Ignores let the
    // run carry on and add n.txt.
    view_.answers = {Answer::kIgnore, Answer::kIgnore};  // backup? no: patching fails, ignore it
    EXPECT_EQ(RunAndFinish(), RunOutcome::kCompletedWithErrors);
    EXPECT_EQ(Content("a.txt"), "not the old version");
    EXPECT_EQ(Content("n.txt"), "added");
    EXPECT_EQ(view_.shown.title, "Failed");
    EXPECT_EQ(view_.shown.subtitle, "With errors %s");
    // A run that finished with errors does not start the program named in Run, so no "Run: " line
    // is logged.
    EXPECT_EQ(view_.log.find("Run: "), std::string::npos);
    // Twenty-seven characters: four for the two line breaks, twenty-one for "Finished with
    // errors." and two for the closing break.
    EXPECT_EQ(view_.log.substr(view_.log.size() - 27), "\r\n\r\nFinished with errors.\r\n");
    // Even with errors, the run completes, and its temporary backup folder is removed.
    EXPECT_FALSE(platform::FolderExists(BackupRoot()));
}

TEST_F(RunTest, VersionCheckOutcomes) {
    enum Installed { kOldVersion, kNewVersion, kNeither };
    const struct {
        const char* what;
        Installed installed;
        bool new_list;
        int silent;
        const char* title;
        const char* log_line;
        const char* box;
    } cases[] = {
        {"old version", kOldVersion, true, 0, "Completed", nullptr, nullptr},
        {"already new", kNewVersion, true, 0, "Completed", "Already new.", "Zed 2.0 is there."},
        {"already new, silent 2", kNewVersion, true, 2, "Completed", "Already new.", nullptr},
        {"unknown", kNeither, true, 0, "Aborted", "Unknown version.", "Unknown Zed."},
        {"unknown, silent 2", kNeither, true, 2, "Aborted", "Unknown version.", nullptr},
        {"an empty new list proves nothing", kNewVersion, false, 0, "Aborted", "Unknown version.",
         "Unknown Zed."},
    };
    for (const auto& c : cases) {
        ResetTarget();
        // Old content is patched, new content is already there, and "other" matches neither list.
        const std::string content = c.installed == kOldVersion   ? kOld
                                    : c.installed == kNewVersion ? kNew
                                                                 : "other";
        Install("a.txt", content);
        entries_.clear();
        Patch("a.txt", kOld, kNew);
        List("old.files", {DigestLine(kOld, "a.txt")});
        // Without a new.files list, the second comparison has nothing to prove a file new, so the
        // "already new" case turns into an unknown version.
        if (c.new_list) List("new.files", {DigestLine(kNew, "a.txt")});
        Open();
        // Each case runs on the session and view handed out by TakeSession, not on the fixture's
        // session_ and view_, so nothing carries over from the previous case.
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.SmartVersionCheck = true;
        session.settings.SilentMode = c.silent;
        FinishRun(session, RunUpdate(session));
        EXPECT_EQ(view.shown.title, c.title) << c.what;
        // Installed old or new versions both end as kNew (patched, or left as found); an unknown
        // version is never touched.
        EXPECT_EQ(Content("a.txt"), c.installed == kNeither ? "other" : kNew) << c.what;
        if (c.log_line) {
            EXPECT_NE(view.log.find(c.log_line), std::string::npos) << c.what;
            // A run decided by the version check stops before any backup, so no backup folder name
            // was ever set.
            EXPECT_EQ(session.run.BackupFolder, "") << c.what;
        }
        if (c.box) {
            ASSERT_EQ(view.boxes.size(), 1u) << c.what;
            EXPECT_EQ(view.boxes[0].text, c.box) << c.what;
        } else {
            EXPECT_TRUE(view.boxes.empty()) << c.what;
        }
        EXPECT_EQ(Tree(), std::vector<std::string>{"a.txt"}) << c.what;
    }
}

TEST_F(RunTest, VersionCheckLogLines) {
    Install("a.txt", "modified");
    Install("b.txt", kOld);
    Patch("a.txt", kOld, kNew);
    List("old.files", {DigestLine(kOld, "a.txt"), DigestLine(kOld, "b.txt")});
    List("new.files", {DigestLine(kNew, "a.txt")});
    Open();
    s_.SmartVersionCheck = true;
    RunUpdate(session_);
    // b.txt matches the old list and a.txt does not; a.txt is then checked against the 2.0 list,
    // fails again, and the run ends as an unknown version without changing anything.
    EXPECT_EQ(LogBody(),
              "\r\n[check]\r\nchecking b.txt... OK\r\nchecking a.txt... FAILED, digest differs\r\n"
              "\r\nComparing the installed files with version 2.0:\r\n"
              "checking a.txt... FAILED, digest differs\r\n"
              "Unknown version.\r\nNothing was changed in " +
                  s_.TargetFolder + ".\r\n");
    EXPECT_EQ(view_.shown.progress_max, 1);
}

// BackupPath: inside the folder, in new folders, or a full path elsewhere; the
// keeping is logged, and so is a backup that stays under its temporary name and
// why; a run that copied nothing leaves no backup folder at all.
TEST_F(RunTest, BackupPathKeepsTheBackupWhereItSaysAndLogsIt) {
    // A folder next to the target folder inside the test's temporary directory, used for full-path
    // backups and removed at the start of each case.
    const std::string outside = (dir_.path() / "backups").string();
#ifndef _WIN32
    // tmpfs: another file system than the test's temporary folder, as a rule.
    const std::string other_fs = "/dev/shm/sp-keep-" + std::to_string(::getpid());
#endif
    // kept is a small code: "@" means the full path in backup_path, "" means the backup stays
    // under its temporary name in BackupRoot, "-" means nothing was backed up, and anything else
    // is a folder under the target.
    const struct {
        const char* name;
        std::string backup_path;
        bool patches;       // else the package only adds: nothing is backed up
        const char* kept;   // where the old a.txt ends up: "" under the temporary name
        std::string where;  // the log's line, after "*** "
    } kCases[] = {
        {"inside", "Backup", true, "Backup", "Backup kept in " + N(At("Backup"))},
        {"in new folders", "old/1.0", true, "old/1.0", "Backup kept in " + N(At("old/1.0"))},
        {"a folder of that name exists", "Taken", true, "",
         ", not in " + At("Taken") + ": it exists already"},
        {"climbing out", N("../elsewhere"), true, "",
         ", not in " + N("../elsewhere") +
             ": the path leads out of the folder and is not a full path"},
        {"a full path", JoinPath(outside, N("app/1.0")), true, "@",
         "Backup kept in " + JoinPath(outside, N("app/1.0"))},
#ifndef _WIN32
        {"another file system", other_fs + "/app-1.0", true, "@",
         "Backup kept in " + other_fs + "/app-1.0"},
#endif
        {"nothing backed up", JoinPath(outside, "none"), false, "-",
         "No file needed a backup: nothing kept in " + JoinPath(outside, "none")},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ResetTarget();
        std::filesystem::remove_all(outside);
        Install("a.txt", kOld);
        // Made in every case so that the "Taken" case finds a folder of that name already there,
        // which makes the backup stay in its temporary place.
        std::filesystem::create_directories(At("Taken"));
        entries_.clear();
        if (c.patches) Patch("a.txt", kOld, kNew);
        Add("n.txt", "added");
        Open();
        s_.BackupPath = c.backup_path;
        s_.BackupPathGiven = true;
        // The fixture's session_ is reused across cases, so its log and its finished flag are
        // reset before each run.
        view_.log.clear();
        session_.state.RunFinished = false;
        EXPECT_EQ(RunAndFinish(), RunOutcome::kCompleted);
        EXPECT_EQ(Content("a.txt"), c.patches ? kNew : kOld);
        // For example, "old/1.0" gives At("old/1.0/a.txt"), and the "a folder of that name exists"
        // case gives BackupRoot() joined with "a.txt".
        const std::string kept = c.kept[0] == '@'    ? JoinPath(c.backup_path, "a.txt")
                                 : c.kept[0] == '\0' ? JoinPath(BackupRoot(), "a.txt")
                                                     : At(std::string(c.kept) + "/a.txt");
        std::string saved;
        if (c.kept[0] != '-') {
            EXPECT_TRUE(platform::ReadWholeFile(kept, &saved)) << kept;
            EXPECT_EQ(saved, kOld);
        } else {
            // When nothing was backed up, the given backup path is never created at all.
            EXPECT_FALSE(platform::FolderExists(c.backup_path));
        }
        // The temporary backup folder stays only when the backup could not go.
        const bool temporary_stays = c.kept[0] == '\0';
        EXPECT_EQ(platform::FolderExists(BackupRoot()), temporary_stays);
        // A kept temporary backup is logged as "*** Backup kept in <root>" followed by the reason
        // it could not move; otherwise the case's own line follows "*** ".
        const std::string line =
            temporary_stays ? "*** Backup kept in " + BackupRoot() + c.where : "*** " + c.where;
        EXPECT_NE(view_.log.find("\r\n" + line + " ***\r\n"), std::string::npos) << view_.log;
        EXPECT_EQ(view_.log.find("[delete"), std::string::npos);
    }
#ifndef _WIN32
    // The tmpfs folder lies outside the test's temporary directory, so it is removed here by hand.
    std::filesystem::remove_all(other_fs);
#endif
}

TEST_F(RunTest, RunStartsTheApplicationAfterACleanRun) {
    Add("n.txt", "x");
#ifndef _WIN32
    // A program that leaves a mark in its working folder.
    Install("app.sh", "#!/bin/sh\necho started > started.txt\n");
    // The script must be executable for the run to start it.
    std::filesystem::permissions(At("app.sh"), std::filesystem::perms::owner_all);
    s_.Run = "app.sh";
#else
    // No program of that name: the start fails, and the log says so on its line.
    s_.Run = "app.exe";
#endif
    Open();
    RunAndFinish();
#ifndef _WIN32
    // On POSIX the Run line ends right after the program's path; on Windows, where app.exe does
    // not exist, the start's failure follows on the same line.
    const std::string outcome = "\r\n";
#else
    const std::string outcome = " FAILED, ";
#endif
    const size_t run_line =
        view_.log.find("adding n.txt... OK\r\nRun: " + JoinPath(s_.TargetFolder, s_.Run) + outcome);
    EXPECT_NE(run_line, std::string::npos) << view_.log;
    // The Run line comes before "Finished.", so the program is started before the run's last line
    // is written.
    EXPECT_GT(view_.log.find("\r\nFinished."), run_line) << view_.log;
#ifndef _WIN32
    // The script writes its mark on its own time, so the test polls for up to 100 × 50 ms = 5 s
    // before reading it.
    for (int i = 0; i < 100 && !Exists("started.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Content("started.txt"), "started\n");
#endif
}

TEST_F(RunTest, FailedRestoreKeepsTheBackupAndSaysWhere) {
    Install("a.txt", kOld);
    Install("b.txt", kOld);
    Patch("a.txt", kOld, kNew);
    Patch("b.txt", kOld, kNew);
    test::ZipEntry broken{"add/z.txt", "data"};  // fails after both files changed
    broken.crc = 1;
    entries_.push_back(broken);
    Open();
    s_.SilentMode = 2;
    const RunOutcome outcome = RunUpdate(session_);
    // Set only after RunUpdate, so the one failing copy hits the restore in FinishRun and not the
    // backup taken during the run.
    platform::Faults().fail_copies = 1;  // putting one of them back fails
    FinishRun(session_, outcome);
    EXPECT_TRUE(platform::FolderExists(BackupRoot()));
    std::string saved;
    ASSERT_TRUE(platform::ReadWholeFile(JoinPath(BackupRoot(), "a.txt"), &saved));
    EXPECT_EQ(saved, kOld);
    // A failed restore keeps the backup folder and names it in the log, so the old content can
    // still be taken from there.
    EXPECT_NE(view_.log.find("*** Backup kept in " + BackupRoot() + " ***"), std::string::npos)
        << view_.log;
    EXPECT_EQ(view_.log.find("[delete"), std::string::npos);
}

// A rollback whose restore of one file fails (a locked file) puts back every
// other file whatever the answer, keeps the backup and says so.
TEST_F(RunTest, ARollbackPutsBackEveryFileItCanAndSaysWhatItCouldNot) {
    const struct {
        // Each case locks one file during the rollback: a patched file (a.txt), a deleted file
        // (g.txt) or a file replaced by an add (r.txt).
        const char* locked;  // the file whose restore fails
        // "<missing>" is what Content gives for an absent file: the deleted g.txt could not be
        // brought back.
        const char* left;    // what it holds after the rollback
        int silent;
        std::deque<Answer> answers;  // after the Abort that stops the run
        size_t restore_boxes;
    } cases[] = {
        {"a.txt", "new a", 0, {Answer::kAbort}, 1},
        {"a.txt", "new a", 0, {Answer::kIgnore}, 1},
        {"a.txt", "new a", 0, {Answer::kRetry, Answer::kAbort}, 2},
        {"a.txt", "new a", 2, {}, 0},
        {"g.txt", "<missing>", 0, {Answer::kAbort}, 1},
        {"g.txt", "<missing>", 2, {}, 0},
        {"r.txt", "replacement", 0, {Answer::kAbort}, 1},
        {"r.txt", "replacement", 0, {Answer::kIgnore}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locked) + " silent " + std::to_string(c.silent) + " answers " +
                     std::to_string(c.answers.size()));
        ResetTarget();
        entries_.clear();
        for (const char* name : {"a.txt", "b.txt", "g.txt", "h.txt", "r.txt"})
            Install(name, std::string("old ") + name[0]);
        Install("keep/user.txt", "the user's own file keeps this folder");
        Patch("a.txt", "old a", "new a");
        Patch("b.txt", "old b", "new b");
        Add("r.txt", "replacement");
        Add("n.txt", "new file");
        List("delete.files", {"g.txt", "h.txt"});
        List("delete.dirs", {"keep"});
        Open();
        s_.SilentMode = c.silent;
        // The first answer goes to the box for the folder kept by the user's file; Abort stops the
        // run, and the case's answers go to the restore boxes that follow.
        view_.answers = {Answer::kAbort};  // removing "keep" fails: stop the run
        view_.answers.insert(view_.answers.end(), c.answers.begin(), c.answers.end());
        view_.boxes.clear();
        view_.log.clear();
        const RunOutcome outcome = RunUpdate(session_);
        ASSERT_EQ(outcome, RunOutcome::kStopped);
        // The lock is set only after RunUpdate, so the backup and the run itself succeed and only
        // the restore in FinishRun fails.
        platform::Faults().locked = At(c.locked);
        EXPECT_EQ(FinishRun(session_, outcome), RunOutcome::kStopped);
        platform::Faults().locked.clear();

        EXPECT_EQ(Content(c.locked), c.left);
        for (const char* name : {"a.txt", "b.txt", "g.txt", "h.txt", "r.txt"})
            if (std::string(name) != c.locked) {
                EXPECT_EQ(Content(name), std::string("old ") + name[0]) << name;
            }
        EXPECT_FALSE(Exists("n.txt"));
        // One box for the stop unless silent, plus one per restore attempt, so Retry followed by
        // Abort gives two restore boxes.
        EXPECT_EQ(view_.boxes.size(), (c.silent == 2 ? 0u : 1u) + c.restore_boxes);
        EXPECT_TRUE(session_.run.RestoreFailed);
        std::string copy;
        // The backup copy of the file that could not be restored is still there with its old
        // content.
        EXPECT_TRUE(platform::ReadWholeFile(JoinPath(BackupRoot(), c.locked), &copy));
        EXPECT_EQ(copy, std::string("old ") + c.locked[0]);
        // Nothing claims that the files were put back.
        EXPECT_EQ(view_.log.find("Aborted."), std::string::npos);
        const std::string said =
            FormatText(BuiltInMessage(Msg::LogRestoreIncomplete), {BackupRoot()});
        // The log ends with the restore-incomplete text formatted with the backup folder, in place
        // of "Aborted.".
        EXPECT_EQ(view_.log.substr(view_.log.size() - said.size()), said);
        EXPECT_EQ(view_.shown.title, BuiltInMessage(Msg::TitleRestoreIncomplete));
        // The not-installed text also names the backup folder so the user can find the kept
        // copies.
        EXPECT_NE(NotInstalledText(session_).find(BackupRoot()), std::string::npos);
    }
}

// Two "add/" entries of one name, then a failure: the rollback leaves the folder
// as it was, whether the name was new or held the user's file.
TEST_F(RunTest, AFileAddedTwiceIsTakenAwayOnce) {
    for (const bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new file");
        ResetTarget();
        entries_.clear();
        Install("a.txt", kOld);
        if (existed) Install("x.txt", "the user's x");
        // The second add of the same name must not take the first add's content for the user's
        // file, so the rollback leaves either no x.txt or the user's own one.
        Add("x.txt", "first");
        Add("x.txt", "second");
        Add("later.txt", "later");
        Install("keep/user.txt", "keeps its folder, whose removal fails after the adding");
        List("delete.dirs", {"keep"});
        Open();
        s_.SilentMode = 2;
        // Removing "keep" fails because of its user file, which stops the run after the adding
        // phase.
        EXPECT_EQ(RunAndFinish(), RunOutcome::kStopped);
        std::vector<std::string> expected = {"a.txt", "keep/", "keep/user.txt"};
        if (existed) expected.push_back("x.txt");
        EXPECT_EQ(Tree(), expected);
        if (existed) {
            EXPECT_EQ(Content("x.txt"), "the user's x");
        }
        EXPECT_FALSE(session_.run.RestoreFailed) << view_.log;
    }
}

TEST_F(RunTest, EntriesThatLeaveTheFolderFailAndTouchNothingOutside) {
    const std::string outside = (dir_.path() / "outside.txt").string();
    const struct {
        const char* what;
        std::vector<test::ZipEntry> entries;
    } cases[] = {
        {"add climbing", {{"add/../outside.txt", "evil"}}},
        {"add climbing deeper", {{"add/sub/../../outside.txt", "evil"}}},
        {"patch climbing", {{"update/../outside.txt", test::ValidPatchFile("victim", "evil")}}},
        {"delete list climbing", {{"delete.files", "..\\outside.txt\r\n"}}},
        {"folder list climbing", {{"delete.dirs", "..\r\n"}}},
        {"folder list climbing before a zero byte",
         {{"delete.dirs", std::string("sub\\..\0\r\n", 9)}}},
    };
    for (const auto& c : cases) {
        // Rewritten in every case so each case starts from the file holding "victim".
        ASSERT_TRUE(platform::WriteWholeFile(outside, "victim"));
        entries_ = c.entries;
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        test::RecordingView& view = own->view;
        session.settings.SilentMode = 2;
        EXPECT_EQ(FinishRun(session, RunUpdate(session)), RunOutcome::kStopped) << c.what;
        EXPECT_EQ(view.shown.title, "Aborted") << c.what;
        EXPECT_NE(
            view.log.find("FAILED, The name of this file, or a link on its way, leads outside "
                          "the application's folder."),
            std::string::npos)
            << view.log;
        std::string content;
        EXPECT_TRUE(platform::ReadWholeFile(outside, &content)) << c.what;
        EXPECT_EQ(content, "victim") << c.what;
        // The target folder itself survives entries that name its parent or climb out of it.
        EXPECT_TRUE(platform::FolderExists(s_.TargetFolder)) << c.what;
    }
}

#ifndef _WIN32
// A named pipe where the update expects a file: it cannot be backed up (a copy
// could not put it back), so the run fails that item and rolls back, never waiting on the pipe for
// a writer (the run is let go after thirty seconds by opening the pipe's other end, and the case
// fails).
TEST_F(RunTest, ANamedPipeInPlaceOfAFileFailsItsItemAndIsNeverWaitedOn) {
    // A named pipe made with read and write for the owner only, in place of the file the patch
    // expects.
    ASSERT_EQ(mkfifo(At("a.txt").c_str(), 0600), 0);
    Patch("a.txt", kOld, kNew);
    Add("n.txt", "added");
    Open();
    s_.SilentMode = 2;
    // The run goes on its own thread so that a block on the pipe shows as a timeout instead of
    // hanging the test.
    auto run = std::async(std::launch::async, [this] { return RunAndFinish(); });
    if (run.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the run waited on the pipe";
        // Opening the write end without blocking releases a reader stuck in opening the pipe, so
        // the run can end and the case can fail cleanly.
        const int writer = ::open(At("a.txt").c_str(), O_WRONLY | O_NONBLOCK);
        run.wait();
        if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(run.get(), RunOutcome::kStopped);
    // The rollback leaves the pipe as it was; it is not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(At("a.txt")));
    EXPECT_EQ(Tree(), std::vector<std::string>{"a.txt"}) << view_.log;
    EXPECT_NE(view_.log.find("backing up a.txt... FAILED"), std::string::npos) << view_.log;
    EXPECT_FALSE(session_.run.RestoreFailed);
}
#endif

TEST_F(RunTest, LogFileIsReplacedAndOnlyWrittenWithText) {
    Open();
    s_.WriteLog = true;
    // Marks the folder as one the run may change, which the log needs in order to go into the
    // target folder.
    run_.FolderAccepted = true;
    WriteLogFile(session_, session_.outcome);
    // The log text is empty after Open, and an empty log writes no file.
    EXPECT_FALSE(Exists("patch.log"));
    // Longer than the new log, so a partial overwrite would leave its tail and the comparison
    // below would fail.
    Install("patch.log", "an older, longer log that must not survive");
    session_.run.LogText = "line one\r\nline two";
    WriteLogFile(session_, session_.outcome);
    EXPECT_EQ(Content("patch.log"), "line one\r\nline two");
    // With WriteLog off, the earlier log stays as it was, whatever LogText holds.
    s_.WriteLog = false;
    session_.run.LogText = "other";
    WriteLogFile(session_, session_.outcome);
    EXPECT_EQ(Content("patch.log"), "line one\r\nline two");
}

// An empty file is a file: the version check reads its digest like any other's
// (a new version with an empty file, installed, is found again as installed).
TEST_F(RunTest, TheVersionCheckTakesEmptyFiles) {
    Install("a.txt", kNew);
    Install("empty.txt", "");
    Patch("a.txt", kOld, kNew);
    // The digest of the empty string stands for the empty file in both lists, so it takes part in
    // both comparisons.
    List("old.files", {DigestLine(kOld, "a.txt"), DigestLine("", "empty.txt")});
    List("new.files", {DigestLine(kNew, "a.txt"), DigestLine("", "empty.txt")});
    Open();
    s_.SmartVersionCheck = true;
    EXPECT_EQ(RunAndFinish(), RunOutcome::kCompleted);
    // a.txt already holds kNew and the empty file matches too, so the check finds 2.0 installed
    // and says so in one box.
    ASSERT_EQ(view_.boxes.size(), 1u);
    EXPECT_EQ(view_.boxes[0].text, "Zed 2.0 is there.");
    EXPECT_NE(LogBody().find("checking empty.txt... OK"), std::string::npos) << LogBody();
}

// A user's own file in a folder that the update removes: the person decides
// (Ignore keeps the folder, Abort puts everything back), told which folder and
// which file.
TEST_F(RunTest, AFolderKeptByAUsersFileIsNamedWithTheFile) {
    // Ignore keeps the folder and lets the run complete with errors; Abort rolls back the patched
    // a.txt.
    for (const Answer answer : {Answer::kIgnore, Answer::kAbort}) {
        ResetTarget();
        Install("a.txt", kOld);
        Install("olddir/mydata.txt", "the user's own");
        entries_.clear();
        Patch("a.txt", kOld, kNew);
        List("delete.dirs", {"olddir"});
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        own->view.answers = {answer};
        const RunOutcome outcome = FinishRun(session, RunUpdate(session));
        // The message is formatted with the folder first and the user's file second, and the box
        // and the log line carry the same text.
        const std::string text =
            FormatText(Message(Msg::MsgFolderKeptBy), {At("olddir"), At("olddir/mydata.txt")});
        ASSERT_FALSE(own->view.boxes.empty());
        EXPECT_EQ(own->view.boxes[0].text, text);
        EXPECT_EQ(own->view.boxes[0].question, Question::kAbortRetryIgnore);
        EXPECT_NE(session.run.LogText.find("olddir... FAILED, " + text), std::string::npos)
            << session.run.LogText;
        EXPECT_EQ(outcome, answer == Answer::kIgnore ? RunOutcome::kCompletedWithErrors
                                                     : RunOutcome::kStopped);
        EXPECT_EQ(Content("a.txt"), answer == Answer::kIgnore ? kNew : kOld);
        EXPECT_EQ(Content("olddir/mydata.txt"), "the user's own");
    }
}

// The log goes into the folder only when the run was allowed to change it; a
// folder the run refused keeps a file of that name of its own, and the log goes
// to the user's temporary folder instead.
TEST_F(RunTest, TheLogGoesOnlyIntoAFolderTheRunMayChange) {
    enum Installed { kOldVersion, kNewVersion, kNeither };
    const struct {
        const char* what;
        Installed installed;
        bool locked;  // the folder may not be changed
        bool in_folder;
    } cases[] = {
        {"old version", kOldVersion, false, true},
        {"already new", kNewVersion, false, true},
        {"neither version", kNeither, false, false},
        {"a folder that may not be changed", kOldVersion, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetTarget();
        // Emptied so that TempLog shows only what this case wrote.
        EmptyUserTemp();
        Install("a.txt", c.installed == kOldVersion   ? kOld
                         : c.installed == kNewVersion ? kNew
                                                      : "x");
        // A file of the log's name that the user owns; it may be replaced only when the run was
        // allowed into the folder.
        Install("patch.log", "the user's own file");
        entries_.clear();
        Patch("a.txt", kOld, kNew);
        List("old.files", {DigestLine(kOld, "a.txt")});
        List("new.files", {DigestLine(kNew, "a.txt")});
        Open();
        auto own = TakeSession();
        Session& session = own->session;
        session.settings.SmartVersionCheck = true;
        session.settings.WriteLog = true;
        // Locking the target folder itself makes the run refuse it, so the log goes to the
        // temporary folder.
        if (c.locked) platform::Faults().locked = s_.TargetFolder;
        FinishRun(session, RunUpdate(session));
        // The fault plan is reset before the log is written, so the write itself meets no lock.
        platform::Faults() = platform::FaultPlan();
        EXPECT_EQ(LogFilePath(session, session.outcome),
                  c.in_folder ? At("patch.log") : TempLogPath());
        WriteLogFile(session, session.outcome);
        // Where the run was refused, the user's patch.log keeps its content and the log goes only
        // to the temporary path.
        EXPECT_EQ(Content("patch.log"), c.in_folder ? session.run.LogText : "the user's own file");
        // TempLog gives "<missing>" when nothing was written to the temporary path.
        EXPECT_EQ(TempLog(), c.in_folder ? "<missing>" : session.run.LogText);
        if (!c.in_folder) {
            // Nothing was changed, and the log says so, without a rollback.
            EXPECT_NE(session.run.LogText.find("Nothing was changed"), std::string::npos);
            EXPECT_EQ(session.run.LogText.find("rollback"), std::string::npos);
            EXPECT_EQ(session.run.LogText.find(Message(Msg::LogAborted)), std::string::npos);
            EXPECT_EQ(Tree(), (std::vector<std::string>{"a.txt", "patch.log"}));
        }
    }
}

}  // namespace
}  // namespace sp
