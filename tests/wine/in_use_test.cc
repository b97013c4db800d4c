// A file of the application that another program holds open, as a running
// application holds its own files: the installer says at the file's item that it
// is in use, names the programs that hold it where the system can tell, and
// goes on once the user has closed them and pressed Retry.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wine/installer_fixture.h"
#include "wine/wizard_driver.h"

namespace sp::wine {
namespace {

constexpr char kInUse[] = "The file is in use by another program. Please close it, then try again.";

struct InUseCase {
    const char* name;
    bool version_check;   // SmartVersionCheck: the check meets the file first
    const char* holders;  // the names the fault plan gives (Wine's system names none)
    int answer;           // to the first box: Retry lets go of the file first
    DWORD exit_code;
};

class FileInUse : public ::testing::TestWithParam<InUseCase> {};

TEST_P(FileInUse, IsToldAtItsItem) {
    const InUseCase& c = GetParam();
    test::TempDir dir;
    const std::string folder = dir.File("Demo App");
    const std::string installer = dir.File("update.exe");
    const std::string held = JoinPath(folder, "app.exe");
    const std::string marker = dir.File("holding");
    const DemoApp app = MakeDemoApp();
    WriteFolder(folder, app.old_version);
    ASSERT_TRUE(WriteInstaller(installer,
                               InstallText({{"ProductName", "Demo App"},
                                            {"OldVersion", "1.0"},
                                            {"NewVersion", "1.1"},
                                            {"Silent", "1"},
                                            {"WriteLog", "1"},
                                            {"SmartVersionCheck", c.version_check ? "1" : "0"},
                                            {"FixedPath", folder}}),
                               UpdateEntries(app), FaultsStubPath()));

    Process holder;
    ASSERT_TRUE(
        holder.Start(HoldFilePath(), dir.path().string(), "\"" + held + "\" \"" + marker + "\""));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }))
        << "the other program does not hold the file";

    std::filesystem::remove(UserTempLog());
    SetEnvironmentVariableA("SELFPATCH_FILE_HOLDERS", c.holders[0] ? c.holders : nullptr);
    Process process;
    const bool started = process.Start(installer, dir.path().string());
    SetEnvironmentVariableA("SELFPATCH_FILE_HOLDERS", nullptr);
    ASSERT_TRUE(started);

    Box box = WaitForBox(process.id());
    ASSERT_NE(box.window, nullptr) << "no box tells the file in use";
    EXPECT_EQ(box.buttons, (std::vector<int>{IDABORT, IDRETRY, IDIGNORE}));
    EXPECT_NE(box.text.find(kInUse), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("File: " + held), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find(std::string("Open in: ") + c.holders) != std::string::npos,
              c.holders[0] != '\0')
        << box.text;
    if (c.answer == IDRETRY) {
        // The user closes the program, then presses Retry.
        std::filesystem::remove(marker);
        DWORD ended = 259;
        ASSERT_TRUE(holder.WaitForExit(kPatienceMs, &ended));
        EXPECT_EQ(ended, 0u);
    }
    Answer(box, c.answer);

    std::vector<Box> more;
    DWORD exit_code = 259;
    ASSERT_TRUE(WaitForExitAnsweringBoxes(process, 120000, &exit_code, &more));
    EXPECT_EQ(exit_code, c.exit_code);
    // The other program lets go of the file before the folder is read.
    std::filesystem::remove(marker);
    DWORD ended = 259;
    EXPECT_TRUE(holder.WaitForExit(kPatienceMs, &ended));
    Folder after = ReadFolder(folder);
    after.files.erase("patch.log");
    EXPECT_EQ(Differences(after, c.exit_code == 0 ? app.new_version : app.old_version), "");
    // A stop at the version check changed nothing: the run's log is not the folder's.
    const bool refused = c.version_check && c.answer == IDABORT;
    const std::string log = ReadText(refused ? UserTempLog() : JoinPath(folder, "patch.log"));
    const std::string line =
        c.holders[0] ? std::string(kInUse) + " Open in: " + c.holders : std::string(kInUse);
    if (c.answer == IDABORT) {
        EXPECT_NE(log.find("app.exe... FAILED, " + line + "\r\n"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("version is"), std::string::npos) << "no other version is claimed: " << log;
}

const InUseCase kInUseCases[] = {
    {"RetryOnceClosedAtTheCheck", true, "", IDRETRY, 0},
    {"RetryOnceClosedAtThePatch", false, "", IDRETRY, 0},
    {"AbortNamesTheHolders", true, "Demo App (process 4412)", IDABORT, 1},
    {"AbortAtThePatchNamesTheHolders", false, "Demo App (process 4412), Notepad (process 77)",
     IDABORT, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileInUse, ::testing::ValuesIn(kInUseCases),
                         [](const ::testing::TestParamInfo<InUseCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace sp::wine
