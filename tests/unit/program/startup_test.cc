/*
 * Exercises start-up. InitUpdate reads an installer file (program bytes with zip entries
 * appended), loads its messages and install entries into a Session, and picks the target folder
 * and first page. OnWindowStart builds on that: it fills the window through the view and calls one
 * of two hooks, or it shows one message box and ends. Each test writes its installer into a
 * temporary directory and inspects the Session and a recording view. The message catalogue is
 * process-wide, so it has to be emptied before each start-up that must not see earlier texts.
 */
#include "program/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/recording_view.h"
#include "support/registry_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "texts/lang.h"

namespace sp {
namespace {

using test::ZipEntry;

const std::string kSep(1, platform::kSeparator);

// The message entry used by most installers. WindowTitle's three %s take product, old and new
// version. PatchCorrupt is the text shown when the install entry is missing.
const char kMessages[] =
    "PatchCorrupt = The update package is damaged.\r\n"
    "WindowTitle = %s %s to %s update\r\n"
    "CaptionBack = < &Back\r\n"
    "CaptionNext = &Next >\r\n"
    "CaptionCancel = Cancel\r\n"
    "CaptionBrowse = B&rowse...\r\n"
    "CaptionSelectNote = Click Next to continue.\r\n"
    "CaptionAgree = I &agree\r\n"
    "CaptionNotAgree = I do &not agree\r\n"
    "CaptionDetails = &Details\r\n";

// Member order matters: session_ is built with view_, and s_ refers into session_, so both must be
// declared after what they use.
class StartupTest : public ::testing::Test {
  protected:
    // The catalogue is process-wide; every test starts, as a program does, with
    // none loaded.
    void SetUp() override { LoadMessages(""); }

    // Writes an installer: a stand-in program with the entries appended.
    std::string Installer(std::vector<ZipEntry> entries) {
        return dir_.Write("installer.exe", test::MakeZip(entries, {test::FakeProgram(3000)}));
    }
    // Builds an installer with the standard messages and the given install text.
    std::string Installer(const std::string& install) {
        return Installer({{"messages", kMessages}, {"install", install}});
    }
    // Runs start-up on the fixture's own session. The table-driven tests build a fresh view and
    // Session per case instead, so no case sees an earlier case's state.
    bool Init(const std::string& installer) { return InitUpdate(session_, installer); }

    test::TempDir dir_;
    test::RecordingView view_;
    Session session_{view_};
    const SessionSettings& s_ = session_.settings;
};

// With no known key the names are unknown and every flag is off. No folder source is given, so
// only the folder and progress pages are shown, and start-up begins at the folder page.
TEST_F(StartupTest, DefaultsWithoutAnyKey) {
    ASSERT_TRUE(Init(Installer("Nothing = here\r\n")));
    EXPECT_EQ(s_.ProductName, "<unknown>");
    EXPECT_EQ(s_.OldVersion, "<unknown version>");
    EXPECT_EQ(s_.NewVersion, "<unknown version>");
    EXPECT_EQ(s_.SilentMode, 0);
    EXPECT_FALSE(s_.SimulatePatch || s_.WriteLog || s_.SmartVersionCheck || s_.BackupPathGiven);
    EXPECT_EQ(s_.TargetFolder, "");
    EXPECT_EQ(session_.CurrentPage, PageSelectFolder);
    // One entry per page from PageWelcome to PageProgress. Only the last two are on.
    const bool expected[kPageCount] = {false, false, false, true, true};
    for (int page = PageWelcome; page <= PageProgress; ++page)
        EXPECT_EQ(session_.PageShown[page], expected[page]) << page;
    EXPECT_EQ(session_.content.web, "");
    EXPECT_TRUE(session_.content.picture.empty());
}

// Silent takes 1 or 2 and each flag takes only 1. A blank before the line break stops a value from
// being 1. The last case shows that a final line without CR LF is still read.
TEST_F(StartupTest, SettingsTakeOnlyExactValues) {
    const struct {
        const char* what;
        std::string install;
        int silent;
        bool simulate;
        bool write_log;
        bool smart;
    } cases[] = {
        {"all on", "Silent = 2\r\nSimulatePatch = 1\r\nWriteLog = 1\r\nSmartVersionCheck = 1\r\n",
         2, true, true, true},
        {"silent 1", "Silent = 1\r\n", 1, false, false, false},
        {"trailing blank is not 1", "Silent = 1 \r\nWriteLog = 1 \r\n", 0, false, false, false},
        {"other values", "Silent = 3\r\nSimulatePatch = yes\r\nWriteLog = 0\r\n", 0, false, false,
         false},
        {"last line without line break", "WriteLog = 1\r\nSilent = 1", 1, false, true, false},
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        ASSERT_TRUE(InitUpdate(session, Installer(c.install))) << c.what;
        EXPECT_EQ(session.settings.SilentMode, c.silent) << c.what;
        EXPECT_EQ(session.settings.SimulatePatch, c.simulate) << c.what;
        EXPECT_EQ(session.settings.WriteLog, c.write_log) << c.what;
        EXPECT_EQ(session.settings.SmartVersionCheck, c.smart) << c.what;
    }
}

// The first page is the lowest-numbered page that is shown. A FixedPath hides the folder page, so
// turning everything else off lands on progress. Without any folder source the folder page stays
// on, so ShowWelcome = 0 alone lands there.
TEST_F(StartupTest, FirstPageIsTheLowestShown) {
    const std::string folder = "FixedPath = " + dir_.path().string() + "\r\n";
    const struct {
        std::string install;
        int first_page;
    } cases[] = {
        {"ShowWelcome = 1\r\n" + folder, PageWelcome},
        {"ShowWelcome = 0\r\nShowLicense = 0\r\nShowNotes = 0\r\nShowSelectPath = 0\r\n" + folder,
         PageProgress},
        {"ShowNotes = 1\r\nShowSelectPath = 1\r\n" + folder, PageReleaseNotes},
        {"ShowNotes = 1\r\n", PageReleaseNotes},
        {"ShowWelcome = 0\r\n", PageSelectFolder},
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        ASSERT_TRUE(InitUpdate(session, Installer(c.install)));
        EXPECT_EQ(session.CurrentPage, c.first_page) << c.install;
        EXPECT_TRUE(session.PageShown[PageProgress]);
    }
}

// Text values are copied verbatim, & included. license.rtf and PIC.BMP go into the page content as
// their raw bytes. A page that is turned on but has no entry gets empty text, and start-up still
// succeeds.
TEST_F(StartupTest, FillsTheWindowFromThePackage) {
    ASSERT_TRUE(
        Init(Installer({{"messages", kMessages},
                        {"install",
                         "ProductName = Zed & Co\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\n"
                         "Web = https://example.org/zed\r\nEmail = help@example.org\r\n"
                         "Copyright = (c) Zed & Co\r\nShowLicense = 1\r\nShowNotes = 1\r\n"
                         "BackupPath = \r\nRun = zed.exe\r\n"},
                        {"license.rtf", "{\\rtf1 License}"},
                        {"PIC.BMP", "BM-picture-bytes"}})));
    EXPECT_EQ(s_.ProductName, "Zed & Co");
    EXPECT_EQ(s_.Run, "zed.exe");
    EXPECT_FALSE(s_.BackupPathGiven);
    const PageContent& content = session_.content;
    EXPECT_EQ(content.web, "https://example.org/zed");
    EXPECT_EQ(content.email, "help@example.org");
    EXPECT_EQ(content.copyright, "(c) Zed & Co");
    EXPECT_EQ(content.license, "{\\rtf1 License}");
    EXPECT_EQ(content.notes, "");  // page on, entry missing
    EXPECT_EQ(std::string(content.picture.begin(), content.picture.end()), "BM-picture-bytes");
}

// Sources are read in the order registry, INI, fixed path. Each source that is named replaces the
// earlier result, even when it yields nothing, as the missing INI case shows. One trailing
// separator is removed: app plus two separators gives app plus one. The folder page is shown
// exactly when no folder results.
TEST_F(StartupTest, FolderSourcesOverrideInOrder) {
    test::RegistryFixture registry;
    using Kind = test::RegistryFixture::Kind;
    const std::string key = test::RegistryFixture::Unique("Software\\SelfpatchStartupTest");
    const std::string app = dir_.path().string();
    // The stored value ends in a separator, which start-up strips, so the expected folder is app.
    ASSERT_TRUE(registry.Set("HKEY_CURRENT_USER", key, "Path", Kind::kString, app + kSep));
    // An empty value name writes the key's default value, which RegistryPath reaches when it has
    // no second #.
    ASSERT_TRUE(registry.Set("HKEY_CURRENT_USER", key, "", Kind::kString, app + kSep + "default"));
    // Stored with the expandable string kind, which start-up does not take as a folder.
    ASSERT_TRUE(registry.Set("HKEY_CURRENT_USER", key, "Expand", Kind::kExpandString, app));
    // The INI key name itself holds a #. Only the first two # split file and section, so Dir#1
    // stays whole as the key.
    const std::string ini = dir_.Write("app.ini", "[Install]\r\nDir#1 = " + app + kSep + "ini\r\n");
    const std::string reg = "RegistryPath = HKEY_CURRENT_USER#" + key;

    const struct {
        const char* what;
        std::string install;
        std::string folder;
    } cases[] = {
        {"registry value, one separator removed", reg + "#Path\r\n", app},
        {"no second # reads the default value", reg + "\r\n", app + kSep + "default"},
        {"expandable strings are not taken", reg + "#Expand\r\n", ""},
        {"lower-case root selects nothing", "RegistryPath = hkey_current_user#" + key + "#Path\r\n",
         ""},
        {"missing INI file overrides a registry hit",
         reg + "#Path\r\nIniPath = " + app + kSep + "missing.ini#Install#Dir\r\n", ""},
        {"INI key keeps its #", "IniPath = " + ini + "#Install#Dir#1\r\n", app + kSep + "ini"},
        {"INI section missing", "IniPath = " + ini + "#Other#Dir#1\r\n", ""},
        {"fixed path overrides both", reg + "#Path\r\nFixedPath = " + app + kSep + "fixed\r\n",
         app + kSep + "fixed"},
        {"two trailing separators keep one", "FixedPath = " + app + kSep + kSep + "\r\n",
         app + kSep},
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        ASSERT_TRUE(InitUpdate(session, Installer(c.install))) << c.what;
        EXPECT_EQ(session.settings.TargetFolder, c.folder) << c.what;
        EXPECT_EQ(session.page.folder, c.folder) << c.what;
        EXPECT_EQ(session.PageShown[PageSelectFolder], c.folder.empty()) << c.what;
    }
}

// An application's own 32-bit installer writes its folder into the 32-bit view
// of the registry (HKLM\Software\WOW6432Node on 64-bit Windows): both builds
// read that view, and only that one.
TEST_F(StartupTest, RegistryFolderIsReadFromThe32BitView) {
    test::RegistryFixture registry;
    using Kind = test::RegistryFixture::Kind;
    using View = test::RegistryFixture::View;
    const std::string key = test::RegistryFixture::Unique("Software\\SelfpatchViewTest");
    const std::string app = dir_.path().string();
    // Path exists only in the 32-bit view and Other only in the 64-bit view.
    ASSERT_TRUE(registry.Set("HKEY_LOCAL_MACHINE", key, "Path", Kind::kString, app, View::k32));
    ASSERT_TRUE(registry.Set("HKEY_LOCAL_MACHINE", key, "Other", Kind::kString, app + kSep + "x64",
                             View::k64));

    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"Path", app},
#ifdef _WIN32
        {"Other", ""},  // POSIX has one view, where both names are found
#endif
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        ASSERT_TRUE(InitUpdate(
            session, Installer("RegistryPath = HKEY_LOCAL_MACHINE#" + key + "#" + c.name + "\r\n")))
            << c.name;
        EXPECT_EQ(session.settings.TargetFolder, c.folder) << c.name;
    }
}

// Only the first two # split. Any further # stays in the rest, so a#b#c#d gives c#d, and fields
// with no text come back empty.
TEST(SplitFields, FirstSecondAndRest) {
    const struct {
        const char* value;
        const char* a;
        const char* b;
        const char* c;
    } cases[] = {
        {"root#sub#name", "root", "sub", "name"},
        {"root#sub", "root", "sub", ""},
        {"root", "root", "", ""},
        {"a#b#c#d", "a", "b", "c#d"},
        {"##", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        std::string a, b, rest;
        SplitFields(c.value, &a, &b, &rest);
        EXPECT_EQ(a, c.a) << c.value;
        EXPECT_EQ(b, c.b) << c.value;
        EXPECT_EQ(rest, c.c) << c.value;
    }
}

// The hooks record which path OnWindowStart took by writing page.status. The failure cases expect
// it to stay empty.
class WindowStartTest : public StartupTest {
  protected:
    static void Silent(Session& s) { s.page.status = "silent"; }
    static void Page(Session& s) { s.page.status = "page"; }
    void Start(const std::string& installer) {
        // The silent hook comes first and the page hook second in StartHooks.
        OnWindowStart(session_, installer, StartHooks{&Silent, &Page});
    }
};

// With a good package end_now stays false and every caption comes from the catalogue. The title is
// WindowTitle filled with product, old and new version. The page hook runs, and no box is shown.
TEST_F(WindowStartTest, SetsCaptionsCentresAndShowsTheFirstPage) {
    Start(Installer("ProductName = Zed\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\n"));
    EXPECT_FALSE(session_.end_now);
    ASSERT_TRUE(view_.content_set);
    EXPECT_EQ(view_.content.next, "&Next >");
    EXPECT_EQ(view_.content.back, "< &Back");
    EXPECT_EQ(view_.content.details, "&Details");
    EXPECT_EQ(view_.content.not_agree, "I do &not agree");
    EXPECT_EQ(view_.content.caption, "Zed 1.0 to 2.0 update");
    EXPECT_EQ(session_.page.status, "page");
    EXPECT_TRUE(view_.boxes.empty());
}

TEST_F(WindowStartTest, SilentModesRunSilently) {
    Start(Installer("Silent = 2\r\n"));
    EXPECT_EQ(session_.page.status, "silent");
}

// Each failure ends at once with exit code 1, no package, one notice box captioned Update, no hook
// and no window content. Entry names match exactly, so Install is missing. A missing entry gives
// kPackageIncomplete with the package's PatchCorrupt text, empty when messages is absent or empty.
// A CRC mismatch gives kInstallerDamaged, with MsgInstallerDamaged if the package has it, else the
// built-in text.
TEST_F(WindowStartTest, FailuresShowOneBoxAndEnd) {
    const struct {
        const char* what;
        std::vector<ZipEntry> entries;
        const char* box;
        ProgramOutcome outcome;
    } cases[] = {
        {"install misnamed",
         {{"messages", kMessages}, {"Install", "Silent = 1\r\n"}},
         "The update package is damaged.",
         ProgramOutcome::kPackageIncomplete},
        {"messages missing",
         {{"install", "Silent = 1\r\n"}},
         "",
         ProgramOutcome::kPackageIncomplete},
        {"messages empty",
         {{"messages", ""}, {"install", "Silent = 1\r\n"}},
         "",
         ProgramOutcome::kPackageIncomplete},
        {"install damaged",
         {{"messages", kMessages},
          [] {
              ZipEntry e{"install", "Silent = 1\r\n"};
              // A wrong CRC makes the entry fail its check when it is read.
              e.crc = 1234;
              return e;
          }()},
         "The installer file is damaged or incomplete. Please download it again.",
         ProgramOutcome::kInstallerDamaged},
        {"install damaged, the package's own text",
         {{"messages", std::string(kMessages) + "MsgInstallerDamaged = Get it again.\r\n"},
          [] {
              ZipEntry e{"install", "Silent = 1\r\n"};
              e.crc = 1234;
              return e;
          }()},
         "Get it again.",
         ProgramOutcome::kInstallerDamaged},
        {"messages damaged",
         {[] {
              ZipEntry e{"messages", kMessages};
              e.crc = 1234;
              return e;
          }(),
          {"install", "Silent = 1\r\n"}},
         "The installer file is damaged or incomplete. Please download it again.",
         ProgramOutcome::kInstallerDamaged},
    };
    for (const auto& c : cases) {
        // Empties the catalogue the previous case loaded, so its texts cannot reach this case's
        // box.
        LoadMessages("");
        test::RecordingView view;
        Session session(view);
        OnWindowStart(session, Installer(c.entries), StartHooks{&Silent, &Page});
        EXPECT_TRUE(session.end_now) << c.what;
        EXPECT_EQ(session.outcome, c.outcome) << c.what;
        EXPECT_EQ(ExitCodeFor(session.outcome), 1) << c.what;
        EXPECT_EQ(session.Package, nullptr) << c.what;
        ASSERT_EQ(view.boxes.size(), 1u) << c.what;
        EXPECT_EQ(view.boxes[0].text, c.box) << c.what;
        EXPECT_EQ(view.boxes[0].caption, "Update") << c.what;
        EXPECT_EQ(view.boxes[0].question, Question::kNotice) << c.what;
        EXPECT_EQ(session.page.status, "") << c.what;
        EXPECT_FALSE(view.content_set) << c.what;
    }
}

// A program without a package, or an installer whose download was cut short: the
// built-in text says to download it again.
TEST_F(WindowStartTest, ProgramWithoutWholePackage) {
    std::string installer;
    // The bytes of a complete installer, cut short in the cases below.
    ASSERT_TRUE(platform::ReadWholeFile(Installer("Silent = 1\r\n"), &installer));
    // A file with no archive and a truncated archive both count as a damaged installer, with the
    // built-in text.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no package", test::FakeProgram(5000)},
        {"cut short", installer.substr(0, installer.size() - 30)},
        {"cut in half", installer.substr(0, installer.size() / 2)},
    };
    for (const auto& c : cases) {
        test::RecordingView view;
        Session session(view);
        OnWindowStart(session, dir_.Write("plain.exe", c.bytes), StartHooks{&Silent, &Page});
        EXPECT_TRUE(session.end_now) << c.what;
        EXPECT_EQ(session.outcome, ProgramOutcome::kInstallerDamaged) << c.what;
        EXPECT_EQ(ExitCodeFor(session.outcome), 1) << c.what;
        ASSERT_EQ(view.boxes.size(), 1u) << c.what;
        EXPECT_EQ(view.boxes[0].text,
                  "The installer file is damaged or incomplete. Please download it again.")
            << c.what;
        EXPECT_EQ(view.boxes[0].caption, "Update") << c.what;
    }
}

}  // namespace
}  // namespace sp
