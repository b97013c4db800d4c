// `selfpatch verify` and the installer agree: on a table of folder states, the
// verdict of verify and the exit code of the real installer run silently
// (Silent 2) are the same in every row, and verify names the item that fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/platform.h"
#include "stub_fixture.h"

namespace sp::stub_e2e {
namespace {

constexpr int kStoppedExitCode = 86;  // the fault plan's stub, ended at a change

class VerifyAgreementTest : public StubTest {
  protected:
    void SetUp() override {
        StubTest::SetUp();
        // The versions as a vendor has them, with an empty file and an empty
        // folder that the update makes; the installer as `selfpatch build` makes
        // it, on the stub whose fault plan the environment sets.
        Tree old_tree = OldVersion(), new_tree = NewVersion();
        new_tree["empty.txt"] = {""};
        new_tree["plugins/"] = {"", 0, true};
        Write("old", old_tree);
        Write("new", new_tree);
        new_ = new_tree;
        const int built = Shell(std::string("\"") + SELFPATCH_TOOL + "\" build \"" +
                                dir_.File("old") + "\" \"" + dir_.File("new") + "\" -o \"" +
                                installer_ + "\" --stub \"" + SELFPATCH_FAULTS_STUB +
                                "\" --quiet --set ProductName=Demo --set OldVersion=1.0 "
                                "--set NewVersion=2.0 --set Silent=2 --set WriteLog=1 "
                                "--set FixedPath=\"" +
                                app_ + "\"");
        ASSERT_EQ(built, 0) << ReadFile(dir_.File("shell"));
    }
    void TearDown() override { Unlock(); }

    void Write(const std::string& folder, const Tree& tree) {
        for (const auto& [path, node] : tree) {
            const fs::path at = fs::path(dir_.File(folder)) / path;
            fs::create_directories(node.folder ? at : at.parent_path());
            if (node.folder) continue;
            std::ofstream(at, std::ios::binary) << node.content;
            fs::permissions(at, static_cast<fs::perms>(node.mode));
        }
    }
    // The installers' temporary folder is the test's own.
    int Shell(const std::string& command) {
        fs::create_directories(UserTemp());
        const int status = std::system(
            ("TMPDIR=\"" + UserTemp() + "\" " + command + " >\"" + dir_.File("shell") + "\" 2>&1")
                .c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    // Empties the installed folder and puts `tree` there.
    void Restore(const Tree& tree) {
        Unlock();
        if (fs::exists(fs::path(app_) / "bin"))
            fs::permissions(fs::path(app_) / "bin", fs::perms::owner_all);
        fs::remove_all(app_);
        fs::create_directories(app_);
        Install(tree);
    }
    // Makes a file immutable; false (with a printed skip) where it cannot be.
    bool Lock(const std::string& relative) {
        const std::string path = (fs::path(app_) / relative).string();
        if (std::system(("chattr +i \"" + path + "\" 2>/dev/null").c_str()) != 0) {
            std::printf("SKIPPED: chattr +i is not possible here (%s)\n", path.c_str());
            return false;
        }
        locked_ = path;
        return true;
    }
    void Unlock() {
        if (!locked_.empty()) std::system(("chattr -i \"" + locked_ + "\"").c_str());
        locked_.clear();
    }

    // verify's exit code, its output in `verdict`.
    int Verify(std::string* verdict) {
        const int code = Shell(std::string("\"") + SELFPATCH_TOOL + "\" verify \"" + installer_ +
                               "\" \"" + app_ + "\"");
        *verdict = ReadFile(dir_.File("shell"));
        return code;
    }
    // The installer's exit code, run silently without a terminal.
    int RunInstaller(const std::string& environment = "") {
        return Shell(environment + " \"" + installer_ + "\" </dev/null");
    }

    const std::string installer_ = dir_.File("update");
    Tree new_;
    std::string locked_;
};

// The table. Each row changes the old version (or puts the new one) and says
// what both must find, and the line of verify that names the cause.
TEST_F(VerifyAgreementTest, VerifyAndTheInstallerAgreeOnEveryFolderState) {
    const std::string outside = dir_.File("outside");
    const struct {
        const char* what;
        std::function<bool()> prepare;  // false: not possible here (skipped)
        int code;
        const char* line;  // in verify's output
    } rows[] = {
        {"the exact old version", [] { return true; }, 0, "the old version is installed"},
        {"the exact new version",
         [&] {
             Restore(new_);
             return true;
         },
         0, "the new version is already installed"},
        {"a folder in the way of an added file",
         [&] { return fs::create_directories(fs::path(app_) / "added.txt" / "inner"); }, 1,
         "add      added.txt: FAILED, a folder is in the way"},
        {"a file in the way of an empty folder",
         [&] { return platform::WriteWholeFile(app_ + "/plugins", "the user's"); }, 1,
         "create   plugins/: FAILED, a file stands where its folder must be"},
        {"a folder link that leads outside",
         [&] {
             fs::rename(fs::path(app_) / "data", outside);
             fs::create_directory_symlink(outside, fs::path(app_) / "data");
             return true;
         },
         1, "patch    data/table.bin: FAILED, the name leads outside the folder"},
        {"an immutable file to patch", [&] { return Lock("bin/app"); }, 1,
         "patch    bin/app: FAILED, the file or its folder is immutable or read-only"},
        {"an immutable file to replace", [&] { return Lock("readme.txt"); }, 1,
         "add      readme.txt: FAILED, the file or its folder is immutable or read-only"},
        {"an immutable file to delete", [&] { return Lock("obsolete.txt"); }, 1,
         "delete   obsolete.txt: FAILED, the file or its folder is immutable or read-only"},
        // Root may write in any folder: this row is for other users.
        {"a folder this user may not write in",
         [&] {
             if (geteuid() == 0) {
                 std::printf("SKIPPED: root may write in any folder\n");
                 return false;
             }
             fs::permissions(fs::path(app_) / "bin", fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         },
         1, "patch    bin/app: FAILED, no permission to replace the file"},
        {"an immutable folder", [&] { return Lock("."); }, 1,
         "FAILED, the backup folder cannot be made there: the folder is immutable"},
        {"a missing file", [&] { return fs::remove(fs::path(app_) / "data/table.bin"); }, 1,
         "patch    data/table.bin: FAILED, the file is missing"},
        {"a changed file",
         [&] { return platform::WriteWholeFile(app_ + "/readme.txt", "changed by the user\n"); }, 1,
         "FAILED, the installed version is unknown"},
        {"a user's file in a folder the update removes",
         [&] { return platform::WriteWholeFile(app_ + "/olddir/notes.txt", "the user's own"); }, 1,
         "remove   olddir/: FAILED, the folder holds olddir/notes.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(outside);
        Restore(OldVersion());
        if (!row.prepare()) continue;
        std::string verdict;
        EXPECT_EQ(Verify(&verdict), row.code) << verdict;
        EXPECT_NE(verdict.find(row.line), std::string::npos) << verdict;
        EXPECT_EQ(RunInstaller(), row.code) << ReadFile(fs::path(app_) / "patch.log");
    }
}

// A run killed at each of its changes to the disk, in every phase and in its
// clean-up: verify sees what the next run does, the undoing of the cut run and
// then the update, and both succeed.
TEST_F(VerifyAgreementTest, AfterARunKilledAtAnyChangeVerifyPredictsTheRecovery) {
    Restore(OldVersion());
    ASSERT_EQ(RunInstaller("SELFPATCH_COUNT_CHANGES=\"" + dir_.File("count") + "\""), 0);
    const int changes = std::atoi(ReadFile(dir_.File("count")).c_str());
    ASSERT_GT(changes, 30);
    bool recovery_seen = false;
    // Every third change: each phase makes many more.
    for (int k = 1; k <= changes; k += 3) {
        SCOPED_TRACE("killed before change " + std::to_string(k));
        Restore(OldVersion());
        ASSERT_EQ(RunInstaller("SELFPATCH_STOP_AT_CHANGE=" + std::to_string(k)), kStoppedExitCode);
        std::string verdict;
        EXPECT_EQ(Verify(&verdict), 0) << verdict;
        recovery_seen = recovery_seen || verdict.find("recover  wz") != std::string::npos;
        EXPECT_EQ(RunInstaller(), 0) << ReadFile(fs::path(app_) / "patch.log");
        Tree installed = Installed();
        EXPECT_EQ(installed, new_);
    }
    EXPECT_TRUE(recovery_seen);
}

// The records of a verify after a cut run: the recovery first, then the version
// as the recovery leaves it, and the empty folder and file the update makes. A
// cut run whose backup lost a copy cannot be undone: both fail.
TEST_F(VerifyAgreementTest, RecordsOfTheRecoveryAndAnInterruptedRunThatCannotBeUndone) {
    Restore(OldVersion());
    ASSERT_EQ(RunInstaller("SELFPATCH_COUNT_CHANGES=\"" + dir_.File("count") + "\""), 0);
    const int changes = std::atoi(ReadFile(dir_.File("count")).c_str());
    Restore(OldVersion());
    ASSERT_EQ(RunInstaller("SELFPATCH_STOP_AT_CHANGE=" + std::to_string(changes / 2)),
              kStoppedExitCode);
    std::string backup;
    for (const auto& entry : fs::directory_iterator(app_))
        if (entry.path().filename().string().rfind("wz", 0) == 0)
            backup = entry.path().filename().string();
    ASSERT_FALSE(backup.empty());
    const std::string verify = std::string("\"") + SELFPATCH_TOOL + "\" verify --records \"" +
                               installer_ + "\" \"" + app_ + "\"";
    EXPECT_EQ(Shell(verify), 0);
    const std::string records = ReadFile(dir_.File("shell"));
    EXPECT_NE(
        records.find("\nrecover\t" + backup + "\tundone\t\nversion\told-installed\tchecked\n"),
        std::string::npos)
        << records;
    EXPECT_NE(records.find("\ncreate-folder\tplugins\tnew\t\n"), std::string::npos) << records;
    EXPECT_NE(records.find("\ncreate-file\tempty.txt\tnew\t\n"), std::string::npos) << records;

    // A copy that the journal counts on goes missing.
    const std::string journal = ReadFile(fs::path(app_) / backup / "wzjournal.txt");
    const size_t line = journal.find("\nbackup ");
    ASSERT_NE(line, std::string::npos) << journal;
    const size_t start = line + 8;
    const std::string relative = journal.substr(start, journal.find('\n', start) - start);
    ASSERT_TRUE(fs::remove(fs::path(app_) / backup / relative)) << relative;
    EXPECT_EQ(Shell(verify), 1);
    EXPECT_NE(ReadFile(dir_.File("shell"))
                  .find("recover\t" + backup +
                        "\tfailed\tthe interrupted update cannot be undone: a copy of its backup "
                        "is missing\n"),
              std::string::npos)
        << ReadFile(dir_.File("shell"));
    EXPECT_EQ(RunInstaller(), 1);
}

}  // namespace
}  // namespace sp::stub_e2e
