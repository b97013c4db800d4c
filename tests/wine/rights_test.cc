// A folder that the user may not change (a folder of Program Files): found
// before anything changes. The silent modes end with exit code 1 and say why;
// the wizard starts itself again as administrator on the chosen folder (the
// "runas" verb; here, where nobody can answer the system's prompt, the copy is
// started plainly through the fault plan) and ends with that copy's exit code.
// Wine maps no rights of its own, and these tests run as root, who may write
// anywhere: the fault plan says which folder this user may not change.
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

constexpr char kWizardClass[] = "SelfpatchWizard";

std::string NeedsRights(const std::string& folder) {
    return "You may not change the files in " + folder +
           ": the update needs administrator rights there. Nothing was changed.";
}

// The control of `window` that shows `text`; null when there is none.
HWND ControlWithText(HWND window, const std::string& text) {
    for (const Found& found : Descendants(window))
        if (found.text == text) return found.window;
    return nullptr;
}

class RightsTest : public ::testing::Test {
  protected:
    RightsTest() : folder_(dir_.File("Demo App")), installer_(dir_.File("update.exe")) {}

    // Writes the folder afresh and the installer (on the stub with the fault plan) and
    // starts it: this user may not change the folder, unless started with
    // --folder (as the copy started as administrator is).
    void Start(const Folder& installed, std::vector<std::pair<std::string, std::string>> settings,
               const std::string& arguments = "") {
        std::filesystem::remove_all(std::filesystem::u8path(folder_));
        WriteFolder(folder_, installed);
        settings.insert(
            settings.begin(),
            {{"ProductName", "Demo App"}, {"OldVersion", "1.0"}, {"NewVersion", "1.1"}});
        settings.push_back({"FixedPath", folder_});
        ASSERT_TRUE(WriteInstaller(installer_, InstallText(settings), UpdateEntries(app_),
                                   FaultsStubPath()));
        SetEnvironmentVariableA("SELFPATCH_NO_RIGHTS", folder_.c_str());
        SetEnvironmentVariableA("SELFPATCH_ELEVATE_PLAINLY", "1");
        const bool started = process_.Start(installer_, dir_.path().string(), arguments);
        SetEnvironmentVariableA("SELFPATCH_NO_RIGHTS", nullptr);
        SetEnvironmentVariableA("SELFPATCH_ELEVATE_PLAINLY", nullptr);
        ASSERT_TRUE(started);
    }

    const DemoApp app_ = MakeDemoApp();
    test::TempDir dir_;
    const std::string folder_;
    const std::string installer_;
    Process process_;
};

TEST_F(RightsTest, SilentModesEndWithTheReason) {
    for (const char* mode : {"1", "2"}) {
        SCOPED_TRACE(std::string("Silent ") + mode);
        ASSERT_NO_FATAL_FAILURE(Start(app_.old_version, {{"Silent", mode}}));
        std::vector<Box> boxes;
        DWORD code = 259;
        ASSERT_TRUE(WaitForExitAnsweringBoxes(process_, kPatienceMs, &code, &boxes));
        EXPECT_EQ(code, 1u);
        std::vector<std::string> texts;
        for (const Box& box : boxes)
            texts.push_back(box.text);
        std::vector<std::string> expected;
        if (std::string(mode) == "1")
            expected = {NeedsRights(folder_), "The update was not installed."};
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(Differences(ReadFolder(folder_), app_.old_version), "");
    }
}

// The wizard's Next hands the run over to a second copy of the installer on the
// same folder; the first, hidden meanwhile, ends with the second's exit code.
TEST_F(RightsTest, WizardHandsTheFolderToACopyAsAdministrator) {
    Folder edited = app_.old_version;
    edited.files["readme.txt"] = "Demo App 1.0, edited by its user\r\n";
    const struct {
        const char* what;
        Folder installed;
        const char* finished_title;
        DWORD exit_code;
    } cases[] = {
        {"the old version", app_.old_version, "Update Completed", 0},
        {"an unknown version", edited, "Update Aborted", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            Start(c.installed, {{"ShowWelcome", "1"}, {"SmartVersionCheck", "1"}}));
        HWND first = WaitForTopWindow(process_.id(), kWizardClass, true);
        ASSERT_NE(first, nullptr);
        HWND next = ControlWithText(first, "&Next >");
        ASSERT_NE(next, nullptr);
        ASSERT_TRUE(Click(next));

        // The second copy: a wizard of another process, on its progress page.
        HWND second = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            second = FindTopWindow(0, kWizardClass, true);
            DWORD owner = 0;
            if (second != nullptr) GetWindowThreadProcessId(second, &owner);
            return second != nullptr && owner != process_.id();
        })) << "no second copy";
        EXPECT_FALSE(Visible(first)) << "the first copy hides while the second runs";
        DWORD second_id = 0;
        GetWindowThreadProcessId(second, &second_id);
        std::vector<Box> boxes;
        ASSERT_TRUE(WaitUntil(
            [&] {
                Box box = WaitForBox(second_id, 0);
                if (box.window != nullptr) Answer(box, box.buttons.front());
                return ControlWithText(second, c.finished_title) != nullptr;
            },
            120000))
            << "the second copy does not finish";
        ASSERT_TRUE(Click(ControlWithText(second, "&Close")));
        DWORD code = 259;
        ASSERT_TRUE(process_.WaitForExit(kPatienceMs, &code)) << "the first copy does not end";
        EXPECT_EQ(code, c.exit_code);
        EXPECT_EQ(
            Differences(ReadFolder(folder_), c.exit_code == 0 ? app_.new_version : c.installed),
            "");
    }
}

// A copy started with --folder goes to the run on that folder at once, whatever
// the package's own folder and pages, and never hands over again.
TEST_F(RightsTest, TheHandedFolderIsTakenAtOnce) {
    const std::string other = dir_.File("Elsewhere");
    WriteFolder(other, app_.old_version);
    ASSERT_NO_FATAL_FAILURE(Start(app_.old_version, {{"ShowWelcome", "1"}, {"Silent", "0"}},
                                  "--folder \"" + other + "\""));
    HWND window = WaitForTopWindow(process_.id(), kWizardClass, true);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return ControlWithText(window, "Update Completed") != nullptr; }, 120000));
    ASSERT_TRUE(Click(ControlWithText(window, "&Close")));
    DWORD code = 259;
    ASSERT_TRUE(process_.WaitForExit(kPatienceMs, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Differences(ReadFolder(other), app_.new_version), "");
    EXPECT_EQ(Differences(ReadFolder(folder_), app_.old_version), "");
}

}  // namespace
}  // namespace sp::wine
