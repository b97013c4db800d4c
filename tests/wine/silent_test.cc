// The Windows installer in SilentMode 2, end to end under Wine: no window, no
// prompt; the outcome is the exit code, patch.log and the folder. Only a folder
// that cannot be used is still reported by a box, before anything is done.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wine/installer_fixture.h"
#include "wine/wizard_driver.h"

namespace sp::wine {
namespace {

constexpr char kCaption[] = "Demo App 1.0 to 1.1 update";
constexpr char kCompleted[] = "\r\nUpdate completed successfully.";
constexpr char kAborted[] = "\r\n\r\nUpdate aborted: the folder was restored.";
constexpr char kBackupName[] = "backup of 1.0";
constexpr char kStartedMarker[] = "application-started.txt";

// What the application folder holds before the run.
enum class Installed { kOldVersion, kNewVersion, kEditedOldVersion, kNoFolder };
// What it must hold afterwards (patch.log aside).
enum class Outcome { kUpdated, kUpdatedWithBackup, kAsBefore, kNoFolder };

struct SilentCase {
    const char* name;
    Installed installed;
    std::vector<std::pair<std::string, std::string>> settings;  // beyond product and mode
    bool folder_given;                                          // a FixedPath line
    DWORD exit_code;
    Outcome outcome;
    std::vector<std::string> log_holds;  // texts patch.log contains; empty: no log file
    const char* log_end;
    const char* box;  // the one box expected (answered OK), or null
};

class SilentInstaller : public ::testing::TestWithParam<SilentCase> {};

TEST_P(SilentInstaller, Run) {
    const SilentCase& c = GetParam();
    test::TempDir dir;
    const std::string folder = dir.File("Demo App");
    const std::string installer = dir.File("update.exe");
    const DemoApp app = MakeDemoApp();

    Folder before = app.old_version;
    if (c.installed == Installed::kNewVersion) before = app.new_version;
    if (c.installed == Installed::kEditedOldVersion)
        before.files["readme.txt"] = "Demo App 1.0, edited by its user\r\n";
    if (c.installed != Installed::kNoFolder) WriteFolder(folder, before);

    // The application that Run names: it leaves a mark beside the folder.
    std::vector<test::ZipEntry> entries = UpdateEntries(app);
    entries.emplace_back("add/start.cmd",
                         std::string("@echo started>..\\") + kStartedMarker + "\r\n");
    Folder updated = app.new_version;
    updated.files["start.cmd"] = entries.back().data;

    std::vector<std::pair<std::string, std::string>> settings = {{"ProductName", "Demo App"},
                                                                 {"OldVersion", "1.0"},
                                                                 {"NewVersion", "1.1"},
                                                                 {"Silent", "2"},
                                                                 {"WriteLog", "1"}};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    if (c.folder_given) settings.push_back({"FixedPath", folder});
    ASSERT_TRUE(WriteInstaller(installer, InstallText(settings), entries));

    Process process;
    ASSERT_TRUE(process.Start(installer, dir.path().string()));
    std::vector<Box> boxes;
    DWORD exit_code = 259;
    ASSERT_TRUE(WaitForExitAnsweringBoxes(process, 120000, &exit_code, &boxes))
        << "the installer does not end";
    EXPECT_EQ(exit_code, c.exit_code);

    if (c.box == nullptr) {
        EXPECT_TRUE(boxes.empty()) << "SilentMode 2 showed: " << boxes.front().text;
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, kCaption);
        std::string expected = c.box;
        const size_t at = expected.find("<folder>");
        if (at != std::string::npos) expected.replace(at, 8, folder);
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_EQ(boxes[0].buttons, std::vector<int>{IDOK});
    }

    const std::string log_path = JoinPath(folder, "patch.log");
    Folder after = ReadFolder(folder);
    after.files.erase("patch.log");
    switch (c.outcome) {
        case Outcome::kUpdated:
            EXPECT_EQ(Differences(after, updated), "");
            break;
        case Outcome::kUpdatedWithBackup: {
            Folder expected = updated;
            for (const auto& [path, content] : app.old_version.files)
                if (updated.files.count(path) == 0 || updated.files.at(path) != content)
                    expected.files[std::string(kBackupName) + "/" + path] = content;
            EXPECT_EQ(Differences(after, expected), "")
                << "the changed and deleted files stay in the backup";
            break;
        }
        case Outcome::kAsBefore:
            EXPECT_EQ(Differences(after, before), "");
            break;
        case Outcome::kNoFolder:
            EXPECT_FALSE(std::filesystem::exists(folder));
            break;
    }

    if (c.log_holds.empty()) {
        EXPECT_FALSE(std::filesystem::exists(log_path));
    } else {
        const std::string log = ReadText(log_path);
        EXPECT_EQ(log.rfind("Demo App update from version 1.0 to version 1.1 started at: ", 0), 0u)
            << log;
        for (const std::string& text : c.log_holds) {
            std::string expected = text;
            const size_t at = expected.find("<folder>");
            if (at != std::string::npos) expected.replace(at, 8, folder);
            EXPECT_NE(log.find(expected), std::string::npos) << "missing: " << expected;
        }
        EXPECT_TRUE(EndsWith(log, c.log_end)) << log;
    }

    // The application starts after a clean completion only; it leaves its mark
    // a moment later.
    const std::string marker = dir.File(kStartedMarker);
    const bool started = c.outcome == Outcome::kUpdated || c.outcome == Outcome::kUpdatedWithBackup;
    if (started) {
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }))
            << "the application was not started";
        // The command interpreter still holds the batch file a moment after the
        // mark: the folder may go only once it has let go of it, or its removal
        // meets a file that is deleted but still there.
        EXPECT_TRUE(WaitUntilUnused(JoinPath(folder, "start.cmd")))
            << "the application does not end";
    } else {
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

const SilentCase kCases[] = {
    {"CleanUpdateStartsTheApplication",
     Installed::kOldVersion,
     {{"Run", "start.cmd"}},
     true,
     0,
     Outcome::kUpdated,
     {"Updating app.exe... OK", "Adding tools\\helper.exe... OK", "Deleting obsolete.dll... OK",
      "Run application: <folder>\\start.cmd"},
     kCompleted,
     nullptr},
    {"DamagedFileIsRolledBackWithoutAPrompt",
     Installed::kEditedOldVersion,
     {{"Run", "start.cmd"}},
     true,
     1,
     Outcome::kAsBefore,
     {"Updating readme.txt... FAILED, THE FILE TO BE UPDATED FAILED THE CONSISTENCY CHECK",
      "*** Performing rollback ***"},
     kAborted,
     nullptr},
    {"NewVersionAlreadyInstalledCompletes",
     Installed::kNewVersion,
     {{"SmartVersionCheck", "1"}},
     true,
     0,
     Outcome::kAsBefore,
     {"The new version is already installed."},
     kCompleted,
     nullptr},
    {"UnknownVersionStops",
     Installed::kEditedOldVersion,
     {{"SmartVersionCheck", "1"}},
     true,
     1,
     Outcome::kAsBefore,
     {"The installed version is unknown."},
     kAborted,
     nullptr},
    {"BackupPathKeepsTheBackup",
     Installed::kOldVersion,
     {{"BackupPath", kBackupName}, {"Run", "start.cmd"}},
     true,
     0,
     Outcome::kUpdatedWithBackup,
     {"Backing up app.exe... OK"},
     kCompleted,
     nullptr},
    {"MissingFolderIsReportedEvenHere",
     Installed::kNoFolder,
     {},
     true,
     1,
     Outcome::kNoFolder,
     {},
     "",
     "Folder \"<folder>\" doesn't exist.\r\n\r\nUpdate cannot be installed!"},
    {"NoFolderGivenIsReportedEvenHere",
     Installed::kOldVersion,
     {},
     false,
     1,
     Outcome::kAsBefore,
     {},
     "",
     "The folder where the application is installed cannot be found.\r\n\r\nUpdate cannot be "
     "installed!"},
};

// Any folder name: the installer, which declares UTF-8 as its code page, runs
// from a folder named in Japanese and updates a folder with accented and
// Japanese letters whose files and folders are named likewise, as are the
// package's entries (flagged UTF-8), the lines of its lists and the backup
// folder it keeps.
TEST(AnyFolderName, InstallerFolderTargetAndEntriesInAnyScript) {
    test::TempDir dir;
    const std::string base = dir.path().u8string();
    const std::string downloads = base + u8"\\ダウンロード";
    const std::string folder = base + u8"\\Démo Äpp データ";
    std::filesystem::create_directory(std::filesystem::u8path(downloads));

    DemoApp app;
    app.old_version.files = {{u8"résumé.txt", "1.0\r\n"},
                             {u8"設定/config.ini", "[main]\r\nversion=1.0\r\n"},
                             {u8"古い.dll", "MZ old"}};
    app.old_version.empty = {u8"キャッシュ"};
    app.new_version.files = {{u8"résumé.txt", "1.1, with more\r\n"},
                             {u8"設定/config.ini", "[main]\r\nversion=1.1\r\n"},
                             {u8"新しい/ヘルパー.exe", "MZ helper"}};
    WriteFolder(folder, app.old_version);
    std::vector<test::ZipEntry> entries = UpdateEntries(app);
    for (test::ZipEntry& entry : entries)
        for (unsigned char c : entry.name)
            if (c >= 0x80) entry.extra_flags |= 0x800;  // the name is UTF-8
    const std::string installer = downloads + u8"\\update.exe";
    ASSERT_TRUE(WriteInstaller(installer,
                               InstallText({{"ProductName", "Demo App"},
                                            {"OldVersion", "1.0"},
                                            {"NewVersion", "1.1"},
                                            {"Silent", "2"},
                                            {"WriteLog", "1"},
                                            {"BackupPath", u8"バックアップ 1.0"},
                                            {"FixedPath", folder}}),
                               entries));

    Process process;
    ASSERT_TRUE(process.Start(installer, downloads));
    DWORD exit_code = 259;
    if (!process.WaitForExit(60000, &exit_code)) {
        const Box box = WaitForBox(process.id(), 0);
        FAIL() << "the installer does not end; it shows: " << box.text;
    }
    EXPECT_EQ(exit_code, 0u);
    Folder after = ReadFolder(folder);
    const std::string log = after.files[u8"patch.log"];
    after.files.erase(u8"patch.log");
    Folder expected = app.new_version;
    for (const auto& [path, content] : app.old_version.files)
        if (app.new_version.files.count(path) == 0 || app.new_version.files.at(path) != content)
            expected.files[u8"バックアップ 1.0/" + path] = content;
    EXPECT_EQ(Differences(after, expected), "")
        << "the changed and deleted files stay in the backup";
    for (const char* line : {u8"Updating résumé.txt... OK", u8"Adding 新しい\\ヘルパー.exe... OK",
                             u8"Deleting 古い.dll... OK"})
        EXPECT_NE(log.find(line), std::string::npos) << "missing: " << line << "\n" << log;
    EXPECT_TRUE(EndsWith(log, kCompleted)) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentInstaller, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SilentCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sp::wine
