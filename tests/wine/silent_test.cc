// The Windows installer in its silent modes, end to end under Wine: no window;
// the outcome is the exit code (0 installed, 1 not installed, 2 installed with
// failures ignored), patch.log and the folder. SilentMode 2 shows no box at all,
// not even for a folder that cannot be used; SilentMode 1 asks about failures
// and shows its one result box.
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
enum class Outcome {
    kUpdated,
    kUpdatedWithBackup,
    kUpdatedButTheEditedFile,  // the failure was ignored: the edited file stays
    kAsBefore,
    kNoFolder,
};

struct SilentCase {
    const char* name;
    int mode;  // SilentMode
    Installed installed;
    std::vector<std::pair<std::string, std::string>> settings;  // beyond product and mode
    bool folder_given;                                          // a FixedPath line
    int answer;  // to an Abort/Retry/Ignore box; every other box takes its first button
    DWORD exit_code;
    Outcome outcome;
    std::vector<std::string> log_holds;  // texts patch.log contains; empty: no log file
    const char* log_end;
    std::vector<std::string> boxes;  // the boxes expected, in order (a text each holds)
    bool lzma = false;               // patches and added files packed with LZMA
    // The run could not use the folder: its log is in the user's temporary folder.
    bool log_in_temp = false;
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
    for (test::ZipEntry& e : entries)
        e.lzma = c.lzma && (e.name.rfind("update/", 0) == 0 || e.name.rfind("add/", 0) == 0);
    Folder updated = app.new_version;
    updated.files["start.cmd"] = entries.back().data;

    std::vector<std::pair<std::string, std::string>> settings = {{"ProductName", "Demo App"},
                                                                 {"OldVersion", "1.0"},
                                                                 {"NewVersion", "1.1"},
                                                                 {"Silent", std::to_string(c.mode)},
                                                                 {"WriteLog", "1"}};
    settings.insert(settings.end(), c.settings.begin(), c.settings.end());
    if (c.folder_given) settings.push_back({"FixedPath", folder});
    ASSERT_TRUE(WriteInstaller(installer, InstallText(settings), entries));

    std::filesystem::remove(UserTempLog());
    Process process;
    ASSERT_TRUE(process.Start(installer, dir.path().string()));
    std::vector<Box> boxes;
    DWORD exit_code = 259;
    const DWORD start = GetTickCount();
    while (!process.WaitForExit(50, &exit_code)) {
        ASSERT_LT(GetTickCount() - start, 120000u) << "the installer does not end";
        Box box = WaitForBox(process.id(), 0);
        if (box.window == nullptr) continue;
        boxes.push_back(box);
        ASSERT_FALSE(box.buttons.empty());
        const bool failure = box.buttons == std::vector<int>{IDABORT, IDRETRY, IDIGNORE};
        Answer(box, failure && c.answer != 0 ? c.answer : box.buttons.front());
        WaitForNoBox(process.id());
    }
    EXPECT_EQ(exit_code, c.exit_code);

    ASSERT_EQ(boxes.size(), c.boxes.size()) << (boxes.empty() ? "" : boxes.front().text);
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].caption, kCaption);
        std::string expected = c.boxes[i];
        const size_t at = expected.find("<folder>");
        if (at != std::string::npos) expected.replace(at, 8, folder);
        EXPECT_NE(boxes[i].text.find(expected), std::string::npos)
            << "box " << i << ": " << boxes[i].text;
    }

    const std::string log_path = c.log_in_temp ? UserTempLog() : JoinPath(folder, "patch.log");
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
        case Outcome::kUpdatedButTheEditedFile: {
            Folder expected = updated;
            expected.files["readme.txt"] = before.files.at("readme.txt");
            EXPECT_EQ(Differences(after, expected), "");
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
    bool runs_start = false;
    for (const auto& [key, value] : c.settings)
        runs_start = runs_start || (key == "Run" && value == "start.cmd");
    const bool started =
        runs_start && (c.outcome == Outcome::kUpdated || c.outcome == Outcome::kUpdatedWithBackup);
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

constexpr char kFailedCheck[] = "THE FILE TO BE UPDATED FAILED THE CONSISTENCY CHECK";
constexpr char kWithErrors[] = "\r\n\r\nUpdate completed with errors.\r\n";

const SilentCase kCases[] = {
    {"CleanUpdateStartsTheApplication",
     2,
     Installed::kOldVersion,
     {{"Run", "start.cmd"}},
     true,
     0,
     0,
     Outcome::kUpdated,
     {"Updating app.exe... OK", "Adding tools\\helper.exe... OK", "Deleting obsolete.dll... OK",
      "Run application: <folder>\\start.cmd"},
     kCompleted,
     {}},
    // A program that cannot start leaves the update installed; the log says why.
    {"ARunThatCannotStartIsLoggedAsFailed",
     2,
     Installed::kOldVersion,
     {{"Run", "missing.exe"}},
     true,
     0,
     0,
     Outcome::kUpdated,
     {"Run application: <folder>\\missing.exe FAILED, "},
     kCompleted,
     {}},
    {"LzmaPackageUpdates",
     2,
     Installed::kOldVersion,
     {{"Run", "start.cmd"}},
     true,
     0,
     0,
     Outcome::kUpdated,
     {"Updating app.exe... OK", "Adding tools\\helper.exe... OK", "Deleting obsolete.dll... OK"},
     kCompleted,
     {},
     true},
    {"DamagedFileIsRolledBackWithoutAPrompt",
     2,
     Installed::kEditedOldVersion,
     {{"Run", "start.cmd"}},
     true,
     0,
     1,
     Outcome::kAsBefore,
     {"Updating readme.txt... FAILED, THE FILE TO BE UPDATED FAILED THE CONSISTENCY CHECK",
      "*** Performing rollback ***"},
     kAborted,
     {}},
    {"NewVersionAlreadyInstalledCompletes",
     2,
     Installed::kNewVersion,
     {{"SmartVersionCheck", "1"}},
     true,
     0,
     0,
     Outcome::kAsBefore,
     {"The new version is already installed."},
     kCompleted,
     {}},
    {"UnknownVersionStops",
     2,
     Installed::kEditedOldVersion,
     {{"SmartVersionCheck", "1"}},
     true,
     0,
     1,
     Outcome::kAsBefore,
     {"The installed version is unknown.\r\nNothing was changed in <folder>.\r\n"},
     "",
     {},
     false,
     true},
    {"BackupPathKeepsTheBackup",
     2,
     Installed::kOldVersion,
     {{"BackupPath", kBackupName}, {"Run", "start.cmd"}},
     true,
     0,
     0,
     Outcome::kUpdatedWithBackup,
     {"Backing up app.exe... OK"},
     kCompleted,
     {}},
    // Nobody is kept waiting: no box, the exit code alone says it.
    {"MissingFolderEndsWithoutABox",
     2,
     Installed::kNoFolder,
     {},
     true,
     0,
     1,
     Outcome::kNoFolder,
     {},
     "",
     {}},
    {"NoFolderGivenEndsWithoutABox",
     2,
     Installed::kOldVersion,
     {},
     false,
     0,
     1,
     Outcome::kAsBefore,
     {},
     "",
     {}},
    {"SilentOneCleanUpdateSaysSo",
     1,
     Installed::kOldVersion,
     {{"Run", "start.cmd"}},
     true,
     0,
     0,
     Outcome::kUpdated,
     {"Updating app.exe... OK"},
     kCompleted,
     {"The update was installed successfully."}},
    {"SilentOneFailureAbortedIsNotInstalled",
     1,
     Installed::kEditedOldVersion,
     {},
     true,
     IDABORT,
     1,
     Outcome::kAsBefore,
     {"*** Performing rollback ***"},
     kAborted,
     {kFailedCheck, "The update was not installed."}},
    {"SilentOneFailureIgnoredIsInstalledWithProblems",
     1,
     Installed::kEditedOldVersion,
     {{"Run", "start.cmd"}},
     true,
     IDIGNORE,
     2,
     Outcome::kUpdatedButTheEditedFile,
     {"Updating app.exe... OK"},
     kWithErrors,
     {kFailedCheck, "The update was installed, but some files could not be updated."}},
    {"SilentOneMissingFolderIsReported",
     1,
     Installed::kNoFolder,
     {},
     true,
     0,
     1,
     Outcome::kNoFolder,
     {},
     "",
     {"Folder \"<folder>\" doesn't exist.\r\n\r\nUpdate cannot be installed!"}},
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
