// The Windows wizard as a person meets it: each test starts a real installer
// (the win64 stub with a package appended) under Wine, walks its pages, answers
// its boxes, and checks what shows and what the folder holds afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wine/installer_fixture.h"
#include "wine/wizard_driver.h"

namespace sp::wine {
namespace {

constexpr char kWizardClass[] = "SelfpatchWizard";
constexpr char kCaption[] = "Demo App 1.0 to 1.1 update";
constexpr char kExitPrompt[] = "Are you sure you want to quit the update?";
constexpr char kClose[] = "&Close";
constexpr char kLicense[] =
    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs18{\\b DEMO APP LICENSE AGREEMENT}\\par"
    "\\par You may use Demo App on any number of computers. It comes without any warranty.\\par"
    "\\par The full text is at https://example.com/demo/license.\\par}";
constexpr char kNotes[] =
    "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs18{\\b Demo App 1.1}\\par\\par"
    "\\bullet  Starts twice as fast.\\par\\bullet  A blue theme.\\par"
    "\\bullet  The helper tool is new.\\par}";

// The wizard's controls, found by their place in the order the window creates
// them, which is the tab order: the header band and the panels, each followed by
// its children, then the buttons from left to right.
struct Controls {
    HWND window = nullptr;
    HWND brand, abort, next, back, cancel;
    HWND band, subtitle, title, picture;
    HWND welcome_panel, email_link, web_caption, web_link, welcome_text, copyright, email_caption;
    HWND license_panel, license_text, not_agree, agree;
    HWND notes_panel, notes_text;
    HWND folder_panel, folder_caption, folder_note, browse, folder_edit;
    HWND progress_panel, status, progress, details, log;
    HWND separator;
};

using C = Controls;
HWND C::*const kCreationOrder[] = {
    &C::brand,         &C::band,        &C::subtitle,      &C::title,          &C::picture,
    &C::welcome_panel, &C::web_caption, &C::web_link,      &C::email_caption,  &C::email_link,
    &C::welcome_text,  &C::copyright,   &C::license_panel, &C::license_text,   &C::agree,
    &C::not_agree,     &C::notes_panel, &C::notes_text,    &C::folder_panel,   &C::folder_caption,
    &C::folder_edit,   &C::browse,      &C::folder_note,   &C::progress_panel, &C::status,
    &C::progress,      &C::details,     &C::log,           &C::back,           &C::abort,
    &C::next,          &C::cancel,      &C::separator,
};

// Each control: kind, parent, position and size in its parent (a size of -1:
// fitted to the text).
struct Placement {
    HWND C::*control;
    const char* window_class;
    HWND C::*parent;
    int x, y, width, height;
};
const Placement kInventory[] = {
    {&C::brand, "Static", &C::window, 16, 288, -1, -1},
    {&C::abort, "Button", &C::window, 192, 310, 81, 25},
    {&C::next, "Button", &C::window, 284, 310, 81, 25},
    {&C::back, "Button", &C::window, 202, 310, 81, 25},
    {&C::cancel, "Button", &C::window, 376, 310, 81, 25},
    {&C::band, "Button", &C::window, -8, -16, 489, 80},
    {&C::subtitle, "Static", &C::band, 35, 58, 373, 14},
    {&C::title, "Static", &C::band, 19, 22, 373, 36},
    {&C::picture, "SelfpatchPicture", &C::band, 414, 20, 55, 55},
    {&C::welcome_panel, "SelfpatchPanel", &C::window, 0, 64, 473, 225},
    {&C::email_link, "Static", &C::welcome_panel, 65, 163, -1, -1},
    {&C::web_caption, "Static", &C::welcome_panel, 17, 147, -1, -1},
    {&C::web_link, "Static", &C::welcome_panel, 65, 147, -1, -1},
    {&C::welcome_text, "Static", &C::welcome_panel, 16, 8, 433, 129},
    {&C::copyright, "Static", &C::welcome_panel, 18, 195, 438, 14},
    {&C::email_caption, "Static", &C::welcome_panel, 17, 163, -1, -1},
    {&C::license_panel, "SelfpatchPanel", &C::window, 0, 64, 473, 225},
    {&C::license_text, "RICHEDIT50W", &C::license_panel, 16, 8, 441, 169},
    {&C::not_agree, "Button", &C::license_panel, 16, 204, 289, 17},
    {&C::agree, "Button", &C::license_panel, 16, 184, 289, 17},
    {&C::notes_panel, "SelfpatchPanel", &C::window, 0, 64, 473, 225},
    {&C::notes_text, "RICHEDIT50W", &C::notes_panel, 16, 8, 441, 209},
    {&C::folder_panel, "SelfpatchPanel", &C::window, 0, 64, 473, 225},
    {&C::folder_caption, "Static", &C::folder_panel, 17, 19, 359, 14},
    {&C::folder_note, "Static", &C::folder_panel, 17, 67, 439, 14},
    {&C::browse, "Button", &C::folder_panel, 376, 8, 81, 25},
    {&C::folder_edit, "Edit", &C::folder_panel, 16, 40, 441, 25},
    {&C::progress_panel, "SelfpatchPanel", &C::window, 0, 64, 473, 225},
    {&C::status, "Static", &C::progress_panel, 17, 6, 441, 14},
    {&C::progress, "msctls_progress32", &C::progress_panel, 16, 24, 441, 25},
    {&C::details, "Button", &C::progress_panel, 15, 58, 97, 25},
    {&C::log, "RICHEDIT50W", &C::progress_panel, 16, 56, 441, 161},
    {&C::separator, "SelfpatchPanel", &C::window, 188, 295, 269, 2},
};

using Settings = std::vector<std::pair<std::string, std::string>>;

Settings Product() {
    return {{"ProductName", "Demo App"}, {"OldVersion", "1.0"}, {"NewVersion", "1.1"}};
}

Settings With(Settings settings, const Settings& more) {
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

class WizardTest : public ::testing::Test {
  protected:
    WizardTest() : folder_(dir_.File("Demo App")), installer_(dir_.File("update.exe")) {}

    // Puts `installed` into the application folder, builds the installer of
    // `entries` and `settings` (FixedPath added last, the application folder
    // unless `fixed_path` says otherwise) and starts it.
    void Start(const Folder& installed, const std::vector<test::ZipEntry>& entries,
               const Settings& settings, const std::string& fixed_path = "") {
        WriteFolder(folder_, installed);
        const Settings all =
            With(settings, {{"FixedPath", fixed_path.empty() ? folder_ : fixed_path}});
        ASSERT_TRUE(WriteInstaller(installer_, InstallText(all), entries));
        ASSERT_TRUE(process_.Start(installer_, dir_.path().string()));
    }

    void Start(const DemoApp& app, const Settings& settings,
               const std::vector<test::ZipEntry>& extra = {}) {
        std::vector<test::ZipEntry> entries = UpdateEntries(app);
        entries.insert(entries.end(), extra.begin(), extra.end());
        Start(app.old_version, entries, settings);
    }

    // Waits for the wizard window to show and finds its controls.
    void FindWizard() {
        ui_.window = WaitForTopWindow(process_.id(), kWizardClass, true);
        ASSERT_NE(ui_.window, nullptr) << "no wizard window";
        const std::vector<Found> found = Descendants(ui_.window);
        ASSERT_EQ(found.size(), std::size(kCreationOrder));
        for (size_t i = 0; i < found.size(); ++i)
            ui_.*kCreationOrder[i] = found[i].window;
    }

    void WaitForTitle(const std::string& title) {
        EXPECT_TRUE(WaitUntil([&] { return TextOf(ui_.title) == title; }))
            << "title stays \"" << TextOf(ui_.title) << "\", not \"" << title << "\"";
    }

    void WaitForFinish() {
        EXPECT_TRUE(WaitUntil([&] { return TextOf(ui_.abort) == kClose; }, 120000))
            << "the run does not finish";
    }

    // The installer ends by itself; its exit code.
    DWORD ExitCode() {
        DWORD code = 259;
        EXPECT_TRUE(process_.WaitForExit(kPatienceMs, &code)) << "the installer does not end";
        return code;
    }

    void Shot(const std::string& name, std::vector<HWND> more = {}) {
        more.insert(more.begin(), ui_.window);
        EXPECT_TRUE(Screenshot(more, name));
    }

    // The wizard asks MsgExitPromt; answers it.
    void AnswerExitPrompt(int answer) {
        const Box box = WaitForBox(process_.id());
        ASSERT_NE(box.window, nullptr) << "no exit prompt";
        EXPECT_EQ(box.caption, kCaption);
        EXPECT_EQ(box.text, kExitPrompt);
        EXPECT_EQ(box.buttons, (std::vector<int>{IDYES, IDNO}));
        ASSERT_TRUE(Answer(box, answer));
        EXPECT_TRUE(WaitForNoBox(process_.id()));
    }

    // Every control in its place and the window's size: the layout in pixels at
    // 96 dots per inch, scaled to `dpi`.
    void ExpectLayout(int dpi) {
        const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
        for (const Placement& p : kInventory) {
            SCOPED_TRACE(p.window_class + std::string(" at ") + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            HWND control = ui_.*p.control;
            char window_class[64] = "";
            GetClassNameA(control, window_class, sizeof window_class);
            EXPECT_STRCASEEQ(window_class, p.window_class) << "class names ignore case";
            EXPECT_EQ(GetParent(control), ui_.*p.parent);
            const RECT place = PlaceOf(control);
            EXPECT_EQ(place.left, scaled(p.x));
            EXPECT_EQ(place.top, scaled(p.y));
            if (p.width >= 0) {
                EXPECT_EQ(place.right - place.left, scaled(p.width));
                EXPECT_EQ(place.bottom - place.top, scaled(p.height));
            } else if (Visible(control)) {
                EXPECT_GT(place.right - place.left, 0) << "a label fitted to its text is empty";
            }
        }
        RECT client{};
        GetClientRect(ui_.window, &client);
        EXPECT_EQ(client.right, scaled(469));
        EXPECT_EQ(client.bottom, scaled(342));
    }

    Folder Installed(const DemoApp& app, bool with_log) {
        Folder folder = app.new_version;
        if (with_log) folder.files["patch.log"] = ReadText(JoinPath(folder_, "patch.log"));
        return folder;
    }

    Folder Restored(const DemoApp& app, bool with_log) {
        Folder folder = app.old_version;
        if (with_log) folder.files["patch.log"] = ReadText(JoinPath(folder_, "patch.log"));
        return folder;
    }

    test::TempDir dir_;
    const std::string folder_;
    const std::string installer_;
    Process process_;
    Controls ui_;
};

Settings AllPages() {
    return With(Product(), {{"Web", "https://example.com/demo"},
                            {"Email", "support@example.com"},
                            {"Copyright", "Copyright (c) 2024 Example & Sons"},
                            {"ShowWelcome", "1"},
                            {"ShowLicense", "1"},
                            {"ShowNotes", "1"},
                            {"ShowSelectPath", "1"},
                            {"WriteLog", "1"}});
}

std::vector<test::ZipEntry> PagesContent() {
    return {{"license.rtf", kLicense}, {"notes.rtf", kNotes}, {"pic.bmp", MakeBmp(55, 55)}};
}

TEST_F(WizardTest, WindowHoldsEveryControlInItsPlace) {
    ASSERT_NO_FATAL_FAILURE(Start(MakeDemoApp(), AllPages(), PagesContent()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());

    ExpectLayout(96);
    const LONG style = GetWindowLongA(ui_.window, GWL_STYLE);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "the window must not be resizable";
    RECT frame{};
    GetWindowRect(ui_.window, &frame);
    EXPECT_EQ(frame.left, GetSystemMetrics(SM_CXSCREEN) / 2 - (frame.right - frame.left) / 2);
    EXPECT_EQ(frame.top, GetSystemMetrics(SM_CYSCREEN) / 2 - (frame.bottom - frame.top) / 2);

    // Fixed texts and initial states that no page changes.
    EXPECT_EQ(TextOf(ui_.brand), "Update Installation Wizard");
    EXPECT_FALSE(Enabled(ui_.brand)) << "the brand line is drawn greyed";
    EXPECT_EQ(TextOf(ui_.web_caption), "Web:");
    EXPECT_EQ(TextOf(ui_.email_caption), "Email:");
    EXPECT_TRUE(Checked(ui_.not_agree));
    EXPECT_FALSE(Checked(ui_.agree));
    EXPECT_FALSE(Visible(ui_.abort));
    EXPECT_EQ(TextOf(ui_.folder_note), "Click Next to update the files in this folder.");
    EXPECT_EQ(TextOf(ui_.details), "&Details");
    EXPECT_EQ(TextOf(ui_.browse), "B&rowse...");

    ASSERT_TRUE(Click(ui_.cancel));
    AnswerExitPrompt(IDYES);
    EXPECT_EQ(ExitCode(), 1u);  // not installed
}

// The screen's scale as Wine takes it for each program it starts (LogPixels),
// back to 96 when the test is done with it.
class ScreenScale {
  public:
    explicit ScreenScale(DWORD dpi) { Set(dpi); }
    ~ScreenScale() { Set(96); }
    ScreenScale(const ScreenScale&) = delete;
    ScreenScale& operator=(const ScreenScale&) = delete;

  private:
    static void Set(DWORD dpi) {
        RegSetKeyValueA(HKEY_CURRENT_USER, "Control Panel\\Desktop", "LogPixels", REG_DWORD, &dpi,
                        sizeof dpi);
    }
};

// At 150% and 200% the window lays out every page for the screen's scale: the
// layout at 100% scaled, fonts and picture with it (the texts' fit at each scale
// is WindowLayout's). The screenshots show each page.
TEST_F(WizardTest, PagesLaidOutForTheScreensScale) {
    const DemoApp app = MakeDemoApp();
    for (int dpi : {144, 192}) {
        SCOPED_TRACE(std::to_string(dpi) + " dpi");
        const ScreenScale scale(dpi);
        ASSERT_NO_FATAL_FAILURE(Start(app, AllPages(), PagesContent()));
        ASSERT_NO_FATAL_FAILURE(FindWizard());
        ExpectLayout(dpi);
        const std::string shot = "dpi" + std::to_string(dpi) + "-";
        Shot(shot + "1-welcome");
        ASSERT_TRUE(Click(ui_.next));
        WaitForTitle("License Agreement");
        ASSERT_TRUE(Click(ui_.agree));
        ASSERT_TRUE(WaitUntil([&] { return Enabled(ui_.next); }));
        Shot(shot + "2-license");
        ASSERT_TRUE(Click(ui_.next));
        WaitForTitle("Release Notes");
        ASSERT_TRUE(Click(ui_.next));
        WaitForTitle("Installation Folder");
        Shot(shot + "4-folder");
        ASSERT_TRUE(Click(ui_.cancel));
        ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
        EXPECT_EQ(ExitCode(), 1u);
    }
}

TEST_F(WizardTest, StartUpFailureShowsOneBoxTitledUpdate) {
    const struct {
        const char* name;
        std::vector<test::ZipEntry> entries;
        const char* text;
    } cases[] = {
        {"no package at all",
         {},
         "The installer file is damaged or incomplete. Please download it again."},
        {"no messages", {{"install", "ShowWelcome = 1\r\n"}}, ""},
        {"no settings",
         {{"messages", kMessages}},
         "The update package is damaged. The update cannot be installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteRawInstaller(installer_, c.entries));
        Process process;
        ASSERT_TRUE(process.Start(installer_, dir_.path().string()));
        const Box box = WaitForBox(process.id());
        ASSERT_NE(box.window, nullptr);
        EXPECT_EQ(box.caption, "Update");
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
        EXPECT_EQ(FindTopWindow(process.id(), kWizardClass, true), nullptr)
            << "the wizard never shows";
        ASSERT_TRUE(Answer(box, IDOK));
        DWORD code = 259;
        EXPECT_TRUE(process.WaitForExit(kPatienceMs, &code));
        EXPECT_EQ(code, 1u) << "a package that cannot be used is a failure";
    }
}

TEST_F(WizardTest, EveryPageWithTheLicenseRefusedThenAccepted) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, AllPages(), PagesContent()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());

    // Welcome.
    EXPECT_EQ(TextOf(ui_.window), kCaption);
    EXPECT_EQ(TextOf(ui_.title), "Welcome to Demo App\r\nUpdate Installation Wizard!");
    EXPECT_EQ(TextOf(ui_.subtitle), "");
    EXPECT_EQ(TextOf(ui_.welcome_text)
                  .rfind("The Update Installation Wizard will install Demo App update from\r\n"
                         "version 1.0 to version 1.1.",
                         0),
              0u);
    EXPECT_TRUE(Visible(ui_.welcome_panel));
    EXPECT_EQ(TextOf(ui_.web_link), "https://example.com/demo");
    EXPECT_TRUE(Visible(ui_.web_link));
    EXPECT_EQ(TextOf(ui_.email_link), "support@example.com");
    EXPECT_EQ(TextOf(ui_.copyright), "Copyright (c) 2024 Example & Sons");
    EXPECT_FALSE(Enabled(ui_.back));
    EXPECT_TRUE(Enabled(ui_.next));
    EXPECT_EQ(TextOf(ui_.next), "&Next >");
    Shot("1-welcome");

    // Enter presses Next, the default button (KeyboardAloneWalksEveryPage walks
    // the other keys).
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == ui_.next; }));
    PressKey(ui_.window, VK_RETURN);
    WaitForTitle("License Agreement");
    EXPECT_EQ(TextOf(ui_.subtitle), "Please read the following license agreement carefully.");
    EXPECT_TRUE(Visible(ui_.license_panel));
    EXPECT_FALSE(Visible(ui_.welcome_panel));
    EXPECT_NE(TextOf(ui_.license_text).find("DEMO APP LICENSE AGREEMENT"), std::string::npos)
        << "the license shows as formatted text";
    EXPECT_TRUE(Enabled(ui_.back));
    EXPECT_FALSE(Enabled(ui_.next)) << "Next waits for the license to be accepted";

    // With the focus on a control that is no button, Enter is for Next: it does
    // nothing while Next is disabled. The click after it is handled after it, so
    // once Next is enabled the Enter has been seen.
    ASSERT_TRUE(Click(ui_.not_agree));
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == ui_.not_agree; }));
    PressKey(ui_.window, VK_RETURN);
    // Alt with the underlined letter chooses a radio button.
    PressMnemonic(ui_.window, 'a');
    ASSERT_TRUE(WaitUntil([&] { return Enabled(ui_.next); }));
    EXPECT_EQ(TextOf(ui_.title), "License Agreement");
    EXPECT_TRUE(Checked(ui_.agree));
    EXPECT_FALSE(Checked(ui_.not_agree));
    ASSERT_TRUE(Click(ui_.not_agree));
    ASSERT_TRUE(WaitUntil([&] { return !Enabled(ui_.next); })) << "refusing disables Next again";
    ASSERT_TRUE(Click(ui_.agree));
    ASSERT_TRUE(WaitUntil([&] { return Enabled(ui_.next); }));
    Shot("2-license");

    ASSERT_TRUE(Click(ui_.next));
    WaitForTitle("Release Notes");
    EXPECT_EQ(TextOf(ui_.subtitle), "Please, read Demo App 1.1 release notes.");
    EXPECT_NE(TextOf(ui_.notes_text).find("Starts twice as fast."), std::string::npos);
    Shot("3-release-notes");

    // Back to the license: the acceptance stands.
    ASSERT_TRUE(Click(ui_.back));
    WaitForTitle("License Agreement");
    EXPECT_TRUE(Enabled(ui_.next));
    ASSERT_TRUE(Click(ui_.next));
    WaitForTitle("Release Notes");
    ASSERT_TRUE(Click(ui_.next));
    WaitForTitle("Installation Folder");
    EXPECT_EQ(TextOf(ui_.subtitle), "View/modify installation folder for Demo App 1.0.");
    EXPECT_EQ(TextOf(ui_.folder_caption), "Demo App 1.0 folder location");
    EXPECT_EQ(TextOf(ui_.folder_edit), folder_);
    EXPECT_EQ(FocusOf(ui_.window), ui_.folder_edit);
    Shot("4-folder");

    ASSERT_TRUE(Click(ui_.next));
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Completed");
    EXPECT_EQ(TextOf(ui_.subtitle), "Demo App is successfully updated to version 1.1.");
    EXPECT_EQ(TextOf(ui_.status), "Finished: 100%");
    EXPECT_TRUE(Visible(ui_.progress_panel));
    EXPECT_FALSE(Visible(ui_.folder_panel));
    EXPECT_FALSE(Visible(ui_.next));
    EXPECT_FALSE(Visible(ui_.back));
    EXPECT_FALSE(Visible(ui_.cancel));
    EXPECT_FALSE(Visible(ui_.log));
    ASSERT_TRUE(Click(ui_.details));
    // The log is shown first, then the button hidden: wait for both.
    EXPECT_TRUE(WaitUntil([&] { return Visible(ui_.log) && !Visible(ui_.details); }));
    const std::string log = TextOf(ui_.log);
    EXPECT_EQ(log.rfind("Demo App update from version 1.0 to version 1.1 started at: ", 0), 0u);
    EXPECT_TRUE(EndsWith(log, "\r\nUpdate completed successfully.")) << log;
    Shot("6-finished");

    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, true)), "");
    EXPECT_EQ(ReadText(JoinPath(folder_, "patch.log")), log)
        << "the log file holds what the details showed";
}

// Every page with the keyboard alone, as in a standard wizard: each key, the
// control that has the focus after it (on arrival at a page: where the wizard
// put it), the page after it, and whether it asked to quit (answered No).
TEST_F(WizardTest, KeyboardAloneWalksEveryPage) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, AllPages(), PagesContent()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    const char* const welcome = "Welcome to Demo App\r\nUpdate Installation Wizard!";
    const char* const license = "License Agreement";
    const char* const notes = "Release Notes";
    const char* const folder = "Installation Folder";
    constexpr WPARAM kArrival = 0;  // no key: where the focus is on arrival
    const struct {
        WPARAM key;
        HWND C::*focus;
        const char* title;
        bool asks_exit;
    } steps[] = {
        {kArrival, &C::next, welcome, false},
        {VK_TAB, &C::cancel, welcome, false},
        {VK_TAB, &C::web_link, welcome, false},
        {VK_TAB, &C::email_link, welcome, false},
        {VK_TAB, &C::next, welcome, false},
        {VK_ESCAPE, &C::next, welcome, true},
        {VK_TAB, &C::cancel, welcome, false},
        {VK_SPACE, &C::cancel, welcome, true},
        {VK_TAB, &C::web_link, welcome, false},
        {VK_TAB, &C::email_link, welcome, false},
        {VK_TAB, &C::next, welcome, false},
        // Space on Next; the license is not accepted yet: the focus is on the
        // choice, and Enter does nothing.
        {VK_SPACE, &C::not_agree, license, false},
        {VK_RETURN, &C::not_agree, license, false},
        {VK_UP, &C::agree, license, false},
        {VK_DOWN, &C::not_agree, license, false},
        {VK_UP, &C::agree, license, false},
        {VK_TAB, &C::back, license, false},
        {VK_TAB, &C::next, license, false},
        {VK_TAB, &C::cancel, license, false},
        {VK_TAB, &C::license_text, license, false},
        {VK_TAB, &C::agree, license, false},
        {VK_RETURN, &C::next, notes, false},
        {VK_RETURN, &C::folder_edit, folder, false},
        {VK_ESCAPE, &C::folder_edit, folder, true},
        {VK_TAB, &C::browse, folder, false},
        {VK_TAB, &C::back, folder, false},
        {VK_SPACE, &C::next, notes, false},
        {VK_RETURN, &C::folder_edit, folder, false},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " on " + TextOf(ui_.title));
        if (step.key != kArrival) PressKey(ui_.window, step.key);
        if (step.asks_exit) {
            ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDNO));
        }
        ASSERT_TRUE(WaitUntil(
            [&] {
                return FocusOf(ui_.window) == ui_.*step.focus && TextOf(ui_.title) == step.title;
            },
            5000))
            << "the focus is on \"" << TextOf(FocusOf(ui_.window)) << "\", the page is "
            << TextOf(ui_.title);
        if (step.focus == &C::license_text) {
            // Tabbing into the license leaves it unselected, at its start.
            const LRESULT selection = SendMessageA(ui_.license_text, EM_GETSEL, 0, 0);
            EXPECT_EQ(LOWORD(selection), HIWORD(selection)) << "the license was selected";
            EXPECT_EQ(SendMessageA(ui_.license_text, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
        }
    }
    Shot("4-folder-keyboard");

    // Enter on the folder runs the update; at its end the focus and Enter are
    // on Close.
    PressKey(ui_.window, VK_RETURN);
    WaitForFinish();
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == ui_.abort; }));
    EXPECT_EQ((GetWindowLongA(ui_.abort, GWL_STYLE) & BS_TYPEMASK), BS_DEFPUSHBUTTON);
    PressKey(ui_.window, VK_RETURN);
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, true)), "");
}

// A license or notes whose font table names no character set (as many editors
// write them): their raw bytes and \'hh escapes read in the code page that the
// header declares, else in Windows-1252, though the installer's own code page is
// UTF-8.
TEST_F(WizardTest, RichTextReadsInTheCodePageItDeclares) {
    const std::string text =
        "Gr\xf6\xdf"
        "e aus K\\'f6ln";
    const std::string license =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs18 " + text + "}";
    const std::string notes = "{\\rtf1\\ansi " + text + "}";
    ASSERT_NO_FATAL_FAILURE(Start(MakeDemoApp(),
                                  With(Product(), {{"ShowLicense", "1"}, {"ShowNotes", "1"}}),
                                  {{"license.rtf", license}, {"notes.rtf", notes}}));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    WaitForTitle("License Agreement");
    // The test reads the texts in its own code page, 1252.
    const std::string shown =
        "Gr\xf6\xdf"
        "e aus K\xf6ln";
    EXPECT_EQ(TextOf(ui_.license_text), shown);
    EXPECT_EQ(TextOf(ui_.notes_text), shown);
    ASSERT_TRUE(Click(ui_.cancel));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    EXPECT_EQ(ExitCode(), 1u);
}

TEST_F(WizardTest, PagesOffStartTheRunAtOnceAndTheCloseBoxEndsIt) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, Product()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Completed");
    EXPECT_FALSE(Visible(ui_.next));
    EXPECT_FALSE(Visible(ui_.back));
    EXPECT_FALSE(Visible(ui_.cancel));
    EXPECT_TRUE(Visible(ui_.abort));

    // After the run the close box asks nothing.
    CloseBox(ui_.window);
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, false)), "")
        << "no log file without WriteLog";
}

TEST_F(WizardTest, MissingFolderIsReportedThenCorrected) {
    const DemoApp app = MakeDemoApp();
    const std::string missing = dir_.File("Missing");
    ASSERT_NO_FATAL_FAILURE(
        Start(app.old_version, UpdateEntries(app), With(Product(), {{"WriteLog", "1"}}), missing));

    // The first page is the progress page: its folder check speaks first.
    const Box box = WaitForBox(process_.id());
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.text, "Folder \"" + missing +
                            "\" doesn't exist.\r\n\r\nPlease, enter the correct path where "
                            "Demo App is installed!");
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK});
    ASSERT_TRUE(Answer(box, IDOK));

    ASSERT_NO_FATAL_FAILURE(FindWizard());
    WaitForTitle("Installation Folder");
    EXPECT_EQ(TextOf(ui_.folder_edit), missing);
    EXPECT_FALSE(Enabled(ui_.back)) << "no page before the folder page is on";
    EXPECT_TRUE(Enabled(ui_.next));

    // The typed folder loses its one trailing backslash.
    TypeInto(ui_.folder_edit, folder_ + "\\");
    ASSERT_TRUE(Click(ui_.next));
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.folder_edit), folder_);
    EXPECT_EQ(TextOf(ui_.title), "Update Completed");
    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, true)), "")
        << "the log goes to the chosen folder";
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A run that lasts: many quick items in its deleting phase. Its backing-up
// phase logs as many items first: on a busy machine that takes long.
constexpr DWORD kLongRunPatienceMs = 180000;
DemoApp LongDemoApp(int absent_deletes = 2500) {
    DemoApp app = MakeDemoApp();
    app.absent_deletes = absent_deletes;
    return app;
}

TEST_F(WizardTest, AbortAnsweredNoThenYesRollsBack) {
    const DemoApp app = LongDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"WriteLog", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    // Stopped once the files have changed: the rollback has work to do.
    ASSERT_TRUE(WaitUntil([&] { return TextOf(ui_.status) == "Deleting old files..."; },
                          kLongRunPatienceMs));
    ASSERT_TRUE(Click(ui_.details));
    ASSERT_TRUE(WaitUntil([&] { return Visible(ui_.log); }));
    EXPECT_EQ(TextOf(ui_.title), "Updating");
    EXPECT_EQ(TextOf(ui_.subtitle), "Please wait while Demo App 1.0 is being updated.");
    EXPECT_EQ(TextOf(ui_.abort), "&Abort");
    Shot("5-progress");

    ASSERT_TRUE(Click(ui_.abort));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDNO));
    EXPECT_EQ(TextOf(ui_.title), "Updating") << "No lets the run go on";
    EXPECT_TRUE(Enabled(ui_.abort));

    ASSERT_TRUE(Click(ui_.abort));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Aborted");
    EXPECT_EQ(TextOf(ui_.subtitle), "Demo App version 1.0 was not updated.");
    EXPECT_EQ(TextOf(ui_.status), "Finished: 100%");
    const std::string log = TextOf(ui_.log);
    EXPECT_NE(log.find("\r\n\r\n*** Performing rollback ***\r\n"), std::string::npos);
    EXPECT_NE(log.find("Restoring "), std::string::npos) << "changed files are put back";
    EXPECT_TRUE(EndsWith(log, "\r\n\r\nUpdate aborted: the folder was restored.")) << log;

    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 1u);  // not installed
    EXPECT_EQ(Differences(ReadFolder(folder_), Restored(app, true)), "");
}

TEST_F(WizardTest, FailureAnsweredRetryThenIgnoreCompletesWithErrors) {
    const DemoApp app = MakeDemoApp();
    Folder edited = app.old_version;
    edited.files["readme.txt"] = "Demo App 1.0, edited by its user\r\n";
    ASSERT_NO_FATAL_FAILURE(Start(edited, UpdateEntries(app), Product()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());

    const std::string prompt =
        "THE FILE TO BE UPDATED FAILED THE CONSISTENCY CHECK\r\nMake sure software you are "
        "updating is right version and is complete.\r\nFile: " +
        JoinPath(folder_, "readme.txt");
    for (int answer : {IDRETRY, IDIGNORE}) {
        const Box box = WaitForBox(process_.id());
        ASSERT_NE(box.window, nullptr) << "no failure prompt";
        EXPECT_EQ(box.caption, kCaption);
        EXPECT_EQ(box.text, prompt);
        EXPECT_EQ(box.buttons, (std::vector<int>{IDABORT, IDRETRY, IDIGNORE}));
        if (answer == IDRETRY) Shot("7-failure-prompt", {box.window});
        ASSERT_TRUE(Answer(box, answer));
        // Retry asks again at once: this box goes, the next may be there already.
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box.window); }));
    }
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Completed With Errors");
    EXPECT_EQ(TextOf(ui_.subtitle), "Some files could not be updated: see the details.");
    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 2u);  // installed, with a failure ignored

    Folder expected = app.new_version;
    expected.files["readme.txt"] = edited.files["readme.txt"];
    EXPECT_EQ(Differences(ReadFolder(folder_), expected), "")
        << "everything but the failed file is updated";
}

TEST_F(WizardTest, CancelBeforeTheRunAsksNoThenYes) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, AllPages(), PagesContent()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    ASSERT_TRUE(Click(ui_.next));
    WaitForTitle("License Agreement");

    ASSERT_TRUE(Click(ui_.cancel));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDNO));
    EXPECT_TRUE(process_.Running());
    EXPECT_EQ(TextOf(ui_.title), "License Agreement");
    EXPECT_TRUE(Visible(ui_.license_panel));

    ASSERT_TRUE(Click(ui_.cancel));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    EXPECT_EQ(ExitCode(), 1u);  // not installed
    EXPECT_EQ(Differences(ReadFolder(folder_), app.old_version), "")
        << "nothing ran, and no log was written";
}

// Escape in a rich-text box is the box asking its parent to close, as it does in
// a dialog. The request is the window's (its prompt, answered No here); the page
// and its controls stay, the license still gates Next, and the run goes on to
// write its log.
TEST_F(WizardTest, EscapeInATextBoxKeepsItsPage) {
    // Long enough to be met in its deleting phase, short with the log shown.
    const DemoApp app = LongDemoApp(800);
    ASSERT_NO_FATAL_FAILURE(Start(app, AllPages(), PagesContent()));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    const struct {
        const char* title;
        HWND C::*box;
        HWND C::*panel;
        std::function<void()> reach;  // from the page before, or the start
    } boxes[] = {
        {"License Agreement", &C::license_text, &C::license_panel, [&] { Click(ui_.next); }},
        {"Release Notes", &C::notes_text, &C::notes_panel, [&] { Click(ui_.next); }},
        {"Updating", &C::log, &C::progress_panel,
         [&] {
             Click(ui_.next);
             WaitForTitle("Installation Folder");
             Click(ui_.next);
             EXPECT_TRUE(WaitUntil([&] { return TextOf(ui_.status) == "Deleting old files..."; },
                                   kLongRunPatienceMs));
             Click(ui_.details);
             EXPECT_TRUE(WaitUntil([&] { return Visible(ui_.log); }));
         }},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.title);
        b.reach();
        WaitForTitle(b.title);
        HWND box = ui_.*b.box;
        ASSERT_TRUE(ClickInto(box));
        ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == box; }));
        PressKey(ui_.window, VK_ESCAPE);
        ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDNO));
        EXPECT_TRUE(IsWindow(ui_.*b.panel)) << "the page was destroyed";
        EXPECT_TRUE(Visible(ui_.*b.panel));
        EXPECT_TRUE(Visible(box));
        EXPECT_EQ(TextOf(ui_.title), b.title);

        if (b.box == &C::license_text) {
            EXPECT_FALSE(Enabled(ui_.next)) << "Next waits for the license to be accepted";
            ASSERT_TRUE(Click(ui_.agree));
            ASSERT_TRUE(WaitUntil([&] { return Enabled(ui_.next); }));
            ASSERT_TRUE(Click(ui_.back));
            WaitForTitle("Welcome to Demo App\r\nUpdate Installation Wizard!");
            ASSERT_TRUE(Click(ui_.next));
            WaitForTitle(b.title);
            EXPECT_TRUE(WaitUntil([&] { return Enabled(ui_.next); }))
                << "the acceptance stands after Back and Next";
        }
    }

    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Completed");
    const std::string log = TextOf(ui_.log);
    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, true)), "");
    EXPECT_EQ(ReadText(JoinPath(folder_, "patch.log")), log) << "the log file is written";
}

// Enter presses the push button that has the focus, however the focus got there
// (Tab, or back from the folder browser after a click); only where no button has
// it does Enter press Next. On the folder page a Next pressed in error would start
// the update.
TEST_F(WizardTest, EnterPressesTheFocusedButtonNeverNext) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"ShowSelectPath", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    WaitForTitle("Installation Folder");
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == ui_.folder_edit; }));

    const auto tab_to = [&](HWND target) {
        for (int i = 0; i < 8 && FocusOf(ui_.window) != target; ++i) {
            const HWND before = FocusOf(ui_.window);
            PressKey(ui_.window, VK_TAB);
            WaitUntil([&] { return FocusOf(ui_.window) != before; }, 5000);
        }
    };
    const auto is_default = [](HWND button) {
        return (GetWindowLongA(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };
    const struct {
        const char* how;
        HWND C::*button;
        std::function<void()> focus;
        bool asks_exit;  // else: the folder browser opens
    } cases[] = {
        // First, while no Tab has moved the default look of the buttons yet.
        {"Browse clicked, its browser cancelled", &C::browse,
         [&] {
             ASSERT_TRUE(Click(ui_.browse));
             const Box browser = WaitForBox(process_.id());
             ASSERT_NE(browser.window, nullptr);
             ASSERT_TRUE(Answer(browser, IDCANCEL));
             ASSERT_TRUE(WaitForNoBox(process_.id()));
         },
         false},
        {"Tab to Cancel", &C::cancel, [&] { tab_to(ui_.cancel); }, true},
        {"Tab to Browse", &C::browse, [&] { tab_to(ui_.browse); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const HWND button = ui_.*c.button;
        c.focus();
        ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == button; }));
        EXPECT_TRUE(WaitUntil([&] { return is_default(button) && !is_default(ui_.next); }))
            << "the focused button shows that Enter presses it";
        PressKey(ui_.window, VK_RETURN);
        const Box box = WaitForBox(process_.id());
        ASSERT_NE(box.window, nullptr) << "Enter pressed nothing";
        if (c.asks_exit) {
            EXPECT_EQ(box.text, kExitPrompt);
            ASSERT_TRUE(Answer(box, IDNO));
        } else {
            EXPECT_NE(TextOf(box.window), kCaption) << "the folder browser";
            ASSERT_TRUE(Answer(box, IDCANCEL));
        }
        ASSERT_TRUE(WaitForNoBox(process_.id()));
        EXPECT_EQ(TextOf(ui_.title), "Installation Folder") << "Enter pressed Next";
        EXPECT_FALSE(Visible(ui_.abort)) << "the run started";
    }

    // In the folder edit, Enter is Next: the update runs.
    tab_to(ui_.folder_edit);
    ASSERT_TRUE(WaitUntil([&] { return FocusOf(ui_.window) == ui_.folder_edit; }));
    EXPECT_TRUE(WaitUntil([&] { return is_default(ui_.next) && !is_default(ui_.browse); }));
    PressKey(ui_.window, VK_RETURN);
    WaitForFinish();
    EXPECT_EQ(TextOf(ui_.title), "Update Completed");
    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, false)), "");
}

// The shell is handed the wizard window as the owner of what it may show (an
// error, a choice of handler, an elevation prompt), for the links as for the
// program that Run starts after the update. Wine's trace of the shell's execute
// calls shows the owner each call was given.
TEST_F(WizardTest, ShellIsHandedTheWizardAsOwner) {
    const DemoApp app = MakeDemoApp();
    const std::string trace = dir_.File("shell-trace.txt");
    WriteFolder(folder_, app.old_version);
    const Settings settings = With(Product(), {{"Web", dir_.File("no-such-page.txt")},
                                               {"ShowWelcome", "1"},
                                               {"Run", "missing.exe"},
                                               {"FixedPath", folder_}});
    ASSERT_TRUE(WriteInstaller(installer_, InstallText(settings), UpdateEntries(app)));
    ASSERT_TRUE(process_.StartTraced(installer_, "trace+exec", trace, kWizardClass));
    ASSERT_NO_FATAL_FAILURE(FindWizard());

    ASSERT_TRUE(Click(ui_.web_link));
    ASSERT_TRUE(Click(ui_.next));
    WaitForFinish();
    ASSERT_TRUE(Click(ui_.abort));
    EXPECT_EQ(ExitCode(), 0u);
    EXPECT_EQ(Differences(ReadFolder(folder_), Installed(app, false)), "");

    // "...:trace:exec:ShellExecuteA <owner>,"open",<file>,..." per call.
    const std::string text = ReadText(trace);
    const std::string mark = ":trace:exec:ShellExecuteA ";
    std::vector<std::string> files;
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t owner = at + mark.size();
        const size_t end = text.find('\n', owner);
        const std::string line = text.substr(owner, end - owner);
        EXPECT_EQ(std::strtoull(line.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(ui_.window))
            << line;
        files.push_back(line.substr(line.find(",\"open\",") + 8));
    }
    ASSERT_EQ(files.size(), 2u) << "a link and Run; the trace:\n" << text;
    EXPECT_NE(files[0].find("no-such-page.txt"), std::string::npos) << files[0];
    EXPECT_NE(files[1].find("missing.exe"), std::string::npos) << files[1];
}

TEST_F(WizardTest, CloseBoxDuringTheRunStopsItAndCloses) {
    const DemoApp app = LongDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"WriteLog", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    ASSERT_TRUE(WaitUntil([&] { return TextOf(ui_.status) == "Deleting old files..."; },
                          kLongRunPatienceMs));

    CloseBox(ui_.window);
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDNO));
    EXPECT_EQ(TextOf(ui_.title), "Updating") << "No lets the run go on";

    CloseBox(ui_.window);
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    // The run stops without asking again, rolls back, and the window closes.
    EXPECT_EQ(ExitCode(), 1u);  // not installed
    EXPECT_EQ(Differences(ReadFolder(folder_), Restored(app, true)), "");
    const std::string log = ReadText(JoinPath(folder_, "patch.log"));
    EXPECT_NE(log.find("*** Performing rollback ***"), std::string::npos);
    EXPECT_TRUE(EndsWith(log, "Update aborted: the folder was restored.")) << log;
}

// The close box while the rollback runs asks nothing (the update is being
// stopped already) and lets the rollback finish: the folder is restored, and
// only then does the window close.
TEST_F(WizardTest, CloseBoxDuringTheRollbackLetsItFinish) {
    const DemoApp app = MakeDemoApp(80, 256 * 1024);
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"WriteLog", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    ASSERT_TRUE(WaitUntil([&] { return TextOf(ui_.status) == "Updating files..."; }));
    ASSERT_TRUE(Click(ui_.abort));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    ASSERT_TRUE(WaitUntil([&] { return TextOf(ui_.status) == "Restoring files..."; }));

    // The update is being stopped already: the close box asks nothing more.
    CloseBox(ui_.window);
    const Box asked = WaitForBox(process_.id(), 5000);
    EXPECT_EQ(asked.window, nullptr) << "the rollback asked: " << asked.text;
    if (asked.window != nullptr) Answer(asked, IDIGNORE);
    EXPECT_EQ(ExitCode(), 1u);  // not installed
    EXPECT_EQ(Differences(ReadFolder(folder_), Restored(app, true)), "");
}

TEST_F(WizardTest, WebLinkOpensItsText) {
    // The link's text goes to the shell unchanged; a batch file shows that it
    // was opened.
    const std::string marker = dir_.File("link-opened.txt");
    const std::string opener = dir_.File("open-me.cmd");
    std::ofstream(opener, std::ios::binary) << "@echo opened>\"" << marker << "\"\r\n";
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"Web", opener}, {"ShowWelcome", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    EXPECT_EQ(TextOf(ui_.web_link), opener);
    EXPECT_FALSE(Visible(ui_.email_link)) << "no e-mail link without an address";
    EXPECT_FALSE(Visible(ui_.copyright));

    // A click, and Enter and Space once Tab has reached the link.
    const struct {
        const char* how;
        std::function<void()> open;
    } ways[] = {
        {"click", [&] { ASSERT_TRUE(Click(ui_.web_link)); }},
        {"Enter",
         [&] {
             // The link's program may have taken the activation: Tab until the
             // focus is on the link.
             for (int i = 0; i < 6 && FocusOf(ui_.window) != ui_.web_link; ++i) {
                 const HWND before = FocusOf(ui_.window);
                 PressKey(ui_.window, VK_TAB);
                 WaitUntil([&] { return FocusOf(ui_.window) != before; }, 5000);
             }
             ASSERT_EQ(FocusOf(ui_.window), ui_.web_link);
             PressKey(ui_.window, VK_RETURN);
         }},
        {"Space", [&] { PressKey(ui_.window, VK_SPACE); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        std::filesystem::remove(marker);
        way.open();
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(marker); }))
            << "the link did not open " << opener;
        // The test's folder may go only once the command interpreter has let go
        // of the batch file.
        EXPECT_TRUE(WaitUntilUnused(opener));
        EXPECT_EQ(TextOf(ui_.title), "Welcome to Demo App\r\nUpdate Installation Wizard!");
    }

    ASSERT_TRUE(Click(ui_.cancel));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    EXPECT_EQ(ExitCode(), 1u);  // not installed
}

TEST_F(WizardTest, BrowseOpensOnTheTargetFolder) {
    const DemoApp app = MakeDemoApp();
    ASSERT_NO_FATAL_FAILURE(Start(app, With(Product(), {{"ShowSelectPath", "1"}})));
    ASSERT_NO_FATAL_FAILURE(FindWizard());
    WaitForTitle("Installation Folder");

    // Cancelled: what was typed stays.
    TypeInto(ui_.folder_edit, "C:\\typed");
    ASSERT_TRUE(Click(ui_.browse));
    Box browser = WaitForBox(process_.id());
    ASSERT_NE(browser.window, nullptr) << "no folder browser";
    EXPECT_NE(TextOf(browser.window), kCaption) << "the browser has a title of its own";
    ASSERT_TRUE(Answer(browser, IDCANCEL));
    ASSERT_TRUE(WaitForNoBox(process_.id()));
    EXPECT_EQ(TextOf(ui_.folder_edit), "C:\\typed");

    // Confirmed at once: the browser opened on TargetFolder, not on the typed text.
    ASSERT_TRUE(Click(ui_.browse));
    browser = WaitForBox(process_.id());
    ASSERT_NE(browser.window, nullptr);
    ASSERT_TRUE(Answer(browser, IDOK));
    ASSERT_TRUE(WaitForNoBox(process_.id()));
    EXPECT_TRUE(WaitUntil([&] { return TextOf(ui_.folder_edit) == folder_; }))
        << TextOf(ui_.folder_edit);

    ASSERT_TRUE(Click(ui_.cancel));
    ASSERT_NO_FATAL_FAILURE(AnswerExitPrompt(IDYES));
    EXPECT_EQ(ExitCode(), 1u);  // not installed
}

}  // namespace
}  // namespace sp::wine
