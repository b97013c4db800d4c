// An installer runs from a Downloads folder full of other files: a DLL named
// like one it loads, planted beside it, must never be loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "wine/installer_fixture.h"
#include "wine/wizard_driver.h"

namespace sp::wine {
namespace {

namespace fs = std::filesystem;

constexpr char kMarker[] = "planted-dll-loaded.txt";
// The names under which the rich edit library is looked for.
const char* const kPlantedNames[] = {"Msftedit.dll", "riched20.dll"};

std::string TestProgramFolder() {
    char own[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path().string();
}

void Plant(const fs::path& folder) {
    const fs::path fake = fs::path(TestProgramFolder()) / "planted_richedit.dll";
    for (const char* name : kPlantedNames)
        fs::copy_file(fake, folder / name, fs::copy_options::overwrite_existing);
}

DWORD RunToEnd(const std::string& program, const std::string& folder) {
    Process process;
    DWORD code = 259;
    EXPECT_TRUE(process.Start(program, folder)) << program;
    EXPECT_TRUE(process.WaitForExit(60000, &code)) << program << " does not end";
    return code;
}

TEST(DllPlanting, ARichEditLibraryBesideTheInstallerIsNeverLoaded) {
    test::TempDir dir;

    // Without the restriction the planted copy is found first; otherwise this
    // test would prove nothing.
    const fs::path control = dir.path() / "control";
    fs::create_directory(control);
    Plant(control);
    fs::copy_file(fs::path(TestProgramFolder()) / "load_richedit.exe",
                  control / "load_richedit.exe");
    RunToEnd((control / "load_richedit.exe").string(), control.string());
    ASSERT_TRUE(fs::exists(control / kMarker)) << "a program that searches its own folder "
                                                  "does not load the planted copy here";

    const fs::path downloads = dir.path() / "Downloads";
    fs::create_directory(downloads);
    Plant(downloads);
    const std::string folder = dir.File("Demo App");
    const DemoApp app = MakeDemoApp();
    WriteFolder(folder, app.old_version);
    const std::string installer = (downloads / "update.exe").string();
    ASSERT_TRUE(WriteInstaller(
        installer,
        InstallText({{"ProductName", "Demo App"}, {"Silent", "2"}, {"FixedPath", folder}}),
        UpdateEntries(app)));
    EXPECT_EQ(RunToEnd(installer, downloads.string()), 0u);
    EXPECT_FALSE(fs::exists(downloads / kMarker)) << "the installer loaded a planted DLL";
    EXPECT_EQ(Differences(ReadFolder(folder), app.new_version), "") << "the installer did its work";
}

}  // namespace
}  // namespace sp::wine
