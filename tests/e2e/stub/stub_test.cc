// The Linux installer as its users run it: the real selfpatch-stub with a package
// appended, run without a terminal (the silent modes) and on a pseudo-terminal
// answered by a script (stub_driver.py). Each test installs the old version of a
// small application, runs the installer there, and checks the folder, patch.log,
// what the boxes said and the exit code.
#include "stub_fixture.h"
#include "support/windowed_fixture.h"

namespace sp::stub_e2e {
namespace {

Tree WithoutDeepFile(Tree tree) {
    tree.erase("sub/nested/deep.txt");
    return tree;
}

// The tree without backup folders ("wz<hex>.tmp") and what they hold.
Tree WithoutBackups(Tree tree, bool* had_backup) {
    *had_backup = false;
    for (auto it = tree.begin(); it != tree.end();) {
        if (it->first.rfind("wz", 0) == 0) {
            *had_backup = true;
            it = tree.erase(it);
        } else {
            ++it;
        }
    }
    return tree;
}

// Without a terminal every box takes its first button: Abort for a failure, OK
// for the result.
TEST_F(StubTest, SilentModesWithoutTerminal) {
    const struct {
        const char* what;
        int silent;
        Fault fault;
        int code;
        bool updated;
        std::vector<std::string> in_log;
        std::vector<std::string> in_err;  // empty: nothing at all on standard error
        bool backup_kept = false;
    } cases[] = {
        {"silent 2",
         2,
         Fault::kNone,
         0,
         true,
         {"Updating readme.txt... OK", "Adding bin/tool... OK", "Deleting folder olddir... OK",
          "The update completed successfully."},
         {}},
        {"silent 1",
         1,
         Fault::kNone,
         0,
         true,
         {"The update completed successfully."},
         {"Demo 1.0 to 2.0 update\nThe update was installed successfully.\n"
          "[O]K (Enter = OK): OK\n"}},
        {"silent 2, damaged patch",
         2,
         Fault::kDamagedPatch,
         1,
         false,
         {"Updating data/table.bin... FAILED, THE PATCH IS DAMAGED", "*** Performing rollback ***",
          "Restoring ", "The update was stopped"},
         {"Demo 1.0 to 2.0 update: " + app_ +
          "/data/table.bin: THE PATCH IS DAMAGED The log is in " + app_ + "/patch.log.\n"}},
        {"silent 1, damaged patch",
         1,
         Fault::kDamagedPatch,
         1,
         false,
         {"*** Performing rollback ***", "The update was stopped"},
         {"THE PATCH IS DAMAGED",
          "/data/table.bin\n[A]bort [R]etry [I]gnore (Enter = Abort): Abort\n",
          "The update was not installed.\nThe log is in " + app_ +
              "/patch.log.\n[O]K (Enter = OK): OK\n"}},
        {"silent 2, missing file",
         2,
         Fault::kMissingFile,
         1,
         false,
         {"Backing up sub/nested/deep.txt... FAILED, THE FILE TO UPDATE IS MISSING",
          "The update was stopped"},
         {"Demo 1.0 to 2.0 update: " + app_ +
          "/sub/nested/deep.txt: THE FILE TO UPDATE IS MISSING The log is in " + app_ +
          "/patch.log.\n"}},
        // The locked file cannot be replaced, so it never changed: it counts as put
        // back, and nothing is left behind.
        {"silent 2, locked file",
         2,
         Fault::kLockedFile,
         1,
         false,
         {"Updating bin/app... FAILED, The file or its folder is protected against changes",
          "Restoring ", "The update was stopped"},
         {"Demo 1.0 to 2.0 update: " + app_ +
          "/bin/app: The file or its folder is protected against changes (immutable or "
          "read-only). The log is in " +
          app_ + "/patch.log.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_);
        Install(OldVersion());
        Tree before = Installed();
        if (c.fault == Fault::kMissingFile) {
            fs::remove(fs::path(app_) / "sub/nested/deep.txt");
            before = WithoutDeepFile(before);
        }
        const std::string installer = Installer(
            PackageEntries(InstallText("Silent = " + std::to_string(c.silent) + "\r\n"), c.fault));
        const int code = RunWithoutTerminal(
            installer, c.fault == Fault::kLockedFile ? LockedFile() : std::string());
        EXPECT_EQ(code, c.code) << err();
        bool had_backup;
        EXPECT_EQ(WithoutBackups(Installed(), &had_backup), c.updated ? NewVersion() : before);
        EXPECT_EQ(had_backup, c.backup_kept);
        for (const std::string& text : c.in_log)
            EXPECT_NE(Log().find(text), std::string::npos) << text << "\n" << Log();
        if (c.in_err.empty()) {
            EXPECT_EQ(err(), "");
        }
        for (const std::string& text : c.in_err)
            EXPECT_NE(err().find(text), std::string::npos) << text << "\n" << err();
        EXPECT_EQ(out(), "");  // the window is hidden
    }
}

// The program that Run names is started after the update, without arguments; a
// start that fails is logged as failed with the system's reason, and the update
// stays installed (exit code 0).
TEST_F(StubTest, RunThatCannotStartIsLoggedAsFailed) {
    const struct {
        const char* run;
        std::string reason;  // empty: started
    } cases[] = {
        {"bin/tool", ""},
        {"bin/missing", "No such file or directory"},
        {"bin/tool a1", "No such file or directory"},  // one name, no arguments
        {"readme.txt", "Permission denied"},           // not executable
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run);
        fs::remove_all(app_);
        Install(OldVersion());
        const std::string installer = Installer(
            PackageEntries(InstallText("Silent = 2\r\nRun = " + std::string(c.run) + "\r\n")));
        EXPECT_EQ(RunWithoutTerminal(installer), 0) << err();
        EXPECT_EQ(Installed(), NewVersion());
        const std::string log = Log();
        const std::string started = "Run application: " + app_ + "/" + c.run + "\r\n";
        const size_t at = log.find(started);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string next = log.substr(
            at + started.size(), log.find('\r', at + started.size()) - at - started.size());
        if (c.reason.empty())
            EXPECT_EQ(next.find("FAILED"), std::string::npos) << log;
        else
            EXPECT_EQ(next, "FAILED, " + c.reason) << log;
    }
}

TEST_F(StubTest, OffsetsCountedFromTheFileStartWorkToo) {
    const std::string installer =
        Installer(PackageEntries(InstallText("Silent = 2\r\n")), test::Offsets::kFromFileStart);
    EXPECT_EQ(RunWithoutTerminal(installer), 0) << err();
    EXPECT_EQ(Installed(), NewVersion());
}

// Patches and added files packed with LZMA (method 14), with and without the
// stream's end marker, install to exactly the new version.
TEST_F(StubTest, LzmaEntriesInstallTheNewVersion) {
    std::vector<ZipEntry> entries = PackageEntries(InstallText("Silent = 2\r\n"));
    bool end_marker = false;
    for (ZipEntry& e : entries)
        if (e.name.rfind("update/", 0) == 0 || e.name.rfind("add/", 0) == 0) {
            e.lzma = true;
            e.lzma_end_marker = end_marker = !end_marker;
        }
    EXPECT_EQ(RunWithoutTerminal(Installer(entries)), 0) << err();
    EXPECT_EQ(Installed(), NewVersion());
}

// Windowed patches (stored, and packed with LZMA) install to exactly the new
// version too; one whose stream was damaged fails the run, which is rolled back.
TEST_F(StubTest, WindowedPatchesInstallTheNewVersion) {
    const Tree old_tree = OldVersion(), new_tree = NewVersion();
    // The damaged one first: its run leaves the old version in place.
    for (const bool damaged : {true, false}) {
        std::vector<ZipEntry> entries = PackageEntries(InstallText("Silent = 2\r\n"));
        bool lzma = false;
        for (ZipEntry& e : entries) {
            if (e.name.rfind("update/", 0) != 0) continue;
            const std::string path = e.name.substr(7);
            e.data = test::WindowedPatchFile(old_tree.at(path).content, new_tree.at(path).content,
                                             {16, 64});
            if (damaged && path == "data/table.bin") e.data[e.data.size() - 3] ^= 0x21;
            e.lzma = lzma = !lzma;
        }
        EXPECT_NE(RunWithoutTerminal(Installer(entries)) == 0, damaged) << err();
        EXPECT_EQ(Installed(), damaged ? OldVersion() : NewVersion());
    }
}

// Nothing outside the folder is created, changed or deleted, whatever the
// package's names say; the run stops and is rolled back.
TEST_F(StubTest, EntriesThatLeaveTheFolderAreRefused) {
    const std::string outside = dir_.Write("outside.txt", "keep me\n");
    const struct {
        const char* what;
        ZipEntry entry;
        std::string failure;
    } cases[] = {
        {"added file", {"add/../escape.txt", "escaped\n"}, "Adding ../escape.txt... FAILED"},
        {"patched file",
         {"update/../outside.txt", test::ValidPatchFile("keep me\n", "changed\n")},
         "Backing up ../outside.txt... FAILED"},
        {"deleted file",
         {"delete.files", "..\\outside.txt\r\n"},
         "Backing up ../outside.txt... FAILED"},
        {"absolute name", {"add//tmp/escape.txt", "escaped\n"}, "FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_);
        Install(OldVersion());
        std::vector<ZipEntry> entries = PackageEntries(InstallText("Silent = 2\r\n"));
        if (c.entry.name == "delete.files") {
            for (ZipEntry& e : entries)
                if (e.name == "delete.files") e.data = c.entry.data;
        } else {
            entries.push_back(c.entry);
        }
        EXPECT_EQ(RunWithoutTerminal(Installer(entries)), 1);
        EXPECT_EQ(ReadFile(outside), "keep me\n");
        EXPECT_FALSE(fs::exists(dir_.File("escape.txt")));
        EXPECT_FALSE(fs::exists("/tmp/escape.txt"));
        EXPECT_NE(Log().find(c.failure), std::string::npos) << Log();
        EXPECT_NE(Log().find("The update was stopped"), std::string::npos);
        Tree old_tree = OldVersion();
        EXPECT_EQ(Installed(), old_tree);
    }
}

// The checks of the folder come before anything else. SilentMode 2 asks nothing:
// it says why on standard error.
TEST_F(StubTest, SilentRunWithoutUsableFolder) {
    const struct {
        const char* what;
        std::string install;
        std::string box;
    } cases[] = {
        {"no folder", "ProductName = Demo\r\nSilent = 2\r\n",
         "Demo <unknown version> to <unknown version> update: The installation folder could "
         "not be found. Update cannot be installed! The log is in " +
             TempLogPath() + ".\n"},
        {"missing folder", "ProductName = Demo\r\nSilent = 2\r\nFixedPath = " + dir_.File("nope"),
         "Demo <unknown version> to <unknown version> update: Folder \"" + dir_.File("nope") +
             "\" doesn't exist. Update cannot be installed! The log is in " + TempLogPath() +
             ".\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunWithoutTerminal(Installer(PackageEntries(c.install))), 1);
        EXPECT_EQ(err(), c.box);
        EXPECT_EQ(Installed(), OldVersion());
        // The log keeps the cause where nobody reads standard error.
        EXPECT_NE(ReadFile(TempLogPath()).find("Update cannot be installed!"), std::string::npos);
    }
}

TEST_F(StubTest, StubWithoutPackageSaysSo) {
    EXPECT_EQ(RunWithoutTerminal(SELFPATCH_STUB), 1);
    EXPECT_EQ(err(),
              "\nUpdate\nThe installer file is damaged or incomplete. Please download it "
              "again.\n[O]K (Enter = OK): OK\n");
}

// Nobody can walk the wizard without a terminal: it says so in one line and
// ends, before anything is changed.
TEST_F(StubTest, WizardWithoutTerminalChangesNothing) {
    EXPECT_EQ(RunWithoutTerminal(Installer(PackageEntries(InstallText("ShowWelcome = 1\r\n")))), 1);
    EXPECT_EQ(out(), "");
    EXPECT_EQ(err(),
              "Demo 1.0 to 2.0 update: this update shows its pages on a terminal, and there is "
              "none: nothing was changed.\n");
    EXPECT_EQ(Installed(), OldVersion());
    EXPECT_FALSE(HasLog());
}

const char kLicense[] =
    "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue255;}"
    "{\\*\\generator Writer;}\\f0\\fs20 DEMO LICENSE\\par Use it \\b freely\\b0 , caf\\'e9"
    " \\u8364? included.\\par}";

// Every page of the wizard, in order, with the license gate and a folder that
// does not exist at first.
TEST_F(StubTest, WizardWalksAllPages) {
    std::vector<ZipEntry> entries = PackageEntries(
        "ProductName = Demo\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\nWriteLog = 1\r\n"
        "ShowWelcome = 1\r\nShowLicense = 1\r\nShowNotes = 1\r\nShowSelectPath = 1\r\n"
        "Web = https://demo.example\r\n");
    entries.push_back({"license.rtf", kLicense});
    entries.push_back({"notes.rtf", "Plain notes: version 2.0 fixes everything.\r\n"});
    const std::string script =
        "expect Welcome to the Demo\nexpect Web: +https://demo.example\n"
        "expect n: Next >   c: Cancel   w: https://demo.example\n"
        "expect Choice \\(Enter = Next >\\): \nsend \\n\n"
        "expect DEMO LICENSE\nexpect Use it freely, café € included.\n"
        "expect \\( \\) I agree\nexpect \\(\\*\\) I do not agree\n"
        "expect Choice: \nsend \\n\nexpect Choice: \nsend a\\n\n"
        "expect \\(\\*\\) I agree\nexpect Choice \\(Enter = Next >\\): \nsend n\\n\n"
        "expect Please read the Demo 2.0 release notes.\nexpect version 2.0 fixes everything\n"
        "expect Choice \\(Enter = Next >\\): \nsend \\n\n"
        "expect Please select folder: \nsend " +
        dir_.File("nope") +
        "\\n\n"
        "expect nope\" cannot be used: it does not exist\\.\n"
        "expect Please select folder: \nsend " +
        app_ +
        "\\n\n"
        "expect Updating\nexpect Updating readme.txt... OK\n"
        "expect Update complete\nexpect Demo is updated to version 2.0.\n"
        "expect c: Close\nexpect Choice \\(Enter = Close\\): \nsend \\n\n";
    EXPECT_EQ(RunOnTerminal(Installer(entries), script), 0) << screen();
    EXPECT_EQ(Installed(), NewVersion());
    EXPECT_NE(Log().find("The update completed successfully."), std::string::npos);
    EXPECT_NE(screen().find("[##########################] 100%"), std::string::npos);
}

// A file that cannot be replaced (a program that is running) asks Abort, Retry
// or Ignore; each answer does what it says.
TEST_F(StubTest, LockedFileAnswers) {
    const struct {
        const char* what;
        std::string answer;
        std::string title;
        Tree expected;
        int code;
    } cases[] = {
        {"retry once the file is unlocked", "release\nsend r\\n\n", "Update complete", NewVersion(),
         0},
        {"ignore", "send i\\n\n", "Update finished with errors",
         [] {
             Tree t = NewVersion();
             t["bin/app"] = OldVersion()["bin/app"];
             return t;
         }(),
         2},
        // The locked file never changed: the rollback finds it as it was.
        {"abort", "send a\\n\n", "Update stopped", OldVersion(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_);
        Install(OldVersion());
        const std::string script =
            "expect The file or its folder is protected against changes\nexpect File: .*/bin/app\n"
            "expect \\[A\\]bort \\[R\\]etry \\[I\\]gnore.*: \n" +
            c.answer + "expect " + c.title + "\nexpect Choice \\(Enter = Close\\): \nsend \\n\n";
        EXPECT_EQ(RunOnTerminal(Installer(PackageEntries(InstallText(""))), script,
                                "--locked \"" + LockedFile() + "\""),
                  c.code);
        EXPECT_EQ(Installed(), c.expected);
    }
}

// A rollback that cannot put back a file that the run changed (it was made
// immutable after the change) still puts back every other file, whatever the
// answer to its box, and says that not everything was put back and where the
// copies are. The file that stopped the run (immutable from the start) never
// changed: it counts as put back.
TEST_F(StubTest, ARollbackThatCannotPutAFileBackSaysSo) {
    const struct {
        const char* locked;  // made immutable once changed
        std::string left;    // what it holds after the rollback
    } files[] = {{"bin/app", NewVersion()["bin/app"].content}, {"notes.txt", "notes 2.0\n"}};
    Tree old_tree = OldVersion();
    old_tree["notes.txt"] = {"notes 1.0\n"};
    for (const auto& f : files) {
        for (const char* answer : {"a", "i"}) {
            SCOPED_TRACE(std::string(f.locked) + ", answer " + answer);
            fs::remove_all(app_);
            Install(old_tree);
            std::vector<ZipEntry> entries = PackageEntries(InstallText(""));
            entries.push_back(FileEntry("add/notes.txt", "notes 2.0\n", 0644));
            const std::string prompt = "expect \\[A\\]bort \\[R\\]etry \\[I\\]gnore\n";
            const std::string later = (fs::path(app_) / f.locked).string();
            EXPECT_EQ(RunOnTerminal(Installer(entries),
                                    prompt + "lock\nsend a\\n\n" + prompt + "send " + answer +
                                        "\\n\nexpect Update Stopped, Files Not Put Back\n"
                                        "expect Choice \\(Enter = Close\\)\nsend \\n\n",
                                    "--locked \"" + (fs::path(app_) / "obsolete.txt").string() +
                                        "\" --lock-later \"" + later + "\""),
                      1);
            Tree expected = old_tree;
            expected[f.locked].content = f.left;
            bool had_backup;
            EXPECT_EQ(WithoutBackups(Installed(), &had_backup), expected);
            EXPECT_TRUE(had_backup);
            EXPECT_EQ(Log().find("the previous version was put back"), std::string::npos) << Log();
            EXPECT_NE(Log().find("some files could not be put back"), std::string::npos) << Log();
        }
    }
}

// "a" typed during the run clicks Abort; the run then asks before it stops.
TEST_F(StubTest, AbortKeyDuringTheRun) {
    const struct {
        const char* what;
        std::string answer;
        std::string title;
        bool updated;
    } cases[] = {
        {"yes stops and rolls back", "y", "Update stopped", false},
        {"no goes on", "n", "Update complete", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app_);
        Install(OldVersion());
        // The "a" is typed ahead with the Enter that starts the run, so that it
        // waits for the run whatever the machine's speed.
        const std::string script =
            "expect Please select folder \\(Enter = .*\\): \nsend \\na\n"
            "expect Do you really want to stop the update\\?\nexpect \\[Y\\]es \\[N\\]o.*: \n"
            "send " +
            c.answer +
            "\\n\n"
            "expect " +
            c.title + "\nexpect Choice \\(Enter = Close\\): \nsend \\n\n";
        EXPECT_EQ(
            RunOnTerminal(Installer(PackageEntries(InstallText("ShowSelectPath = 1\r\n"))), script),
            c.updated ? 0 : 1);
        EXPECT_EQ(Installed(), c.updated ? NewVersion() : OldVersion());
        EXPECT_EQ(Log().find("*** Performing rollback ***") != std::string::npos, !c.updated);
    }
}

// Cancel and Ctrl-C ask first; No leaves the page as it was (its choices asked
// again), Yes ends without changing anything or writing a log.
TEST_F(StubTest, CancelAndCtrlCAskBeforeClosing) {
    const std::string script =
        "expect Choice \\(Enter = Next >\\): \nsend c\\n\n"
        "expect \\[Y\\]es \\[N\\]o.*: \nsend n\\n\n"
        "expect n: Next >   c: Cancel\nexpect Choice \\(Enter = Next >\\): \nsend \\x03\n"
        "expect \\[Y\\]es \\[N\\]o.*: \nsend y\\n\n";
    EXPECT_EQ(RunOnTerminal(Installer(PackageEntries(InstallText("ShowWelcome = 1\r\n"))), script),
              1);
    EXPECT_EQ(Installed(), OldVersion());
    EXPECT_FALSE(HasLog());
    EXPECT_EQ(screen().find("Welcome to the Demo"), screen().rfind("Welcome to the Demo"));
}

// Ctrl-C does not end a run half-way: it is the window's close command, which
// asks, stops the run, rolls it back and ends with the silent exit code.
TEST_F(StubTest, CtrlCStopsASilentRunCleanly) {
    const std::string script =
        "expect \\[A\\]bort \\[R\\]etry \\[I\\]gnore.*: \nsend \\x03\n"
        "expect \\[A\\]bort \\[R\\]etry \\[I\\]gnore.*: \nrelease\nsend r\\n\n"
        "expect Do you really want to stop the update\\?\nexpect \\[Y\\]es \\[N\\]o.*: \n"
        "send y\\n\nexpect The update was not installed.\nexpect \\[O\\]K.*: \nsend \\n\n";
    EXPECT_EQ(RunOnTerminal(Installer(PackageEntries(InstallText("Silent = 1\r\n"))), script,
                            "--locked \"" + LockedFile() + "\""),
              1);
    EXPECT_EQ(Installed(), OldVersion());
    EXPECT_NE(Log().find("*** Performing rollback ***"), std::string::npos) << Log();
}

}  // namespace
}  // namespace sp::stub_e2e
