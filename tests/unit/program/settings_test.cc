/*
 * Checks ParseSettings, which turns the text of an install entry (Name = value lines ended by CR
 * LF) into an InstallSettings. The result holds the session settings, a shown flag for each page
 * and the folder sources. Literal strings go in and fields are compared, so no package or file is
 * needed.
 */
#include "program/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace sp {
namespace {

// A name or version falls back to its unknown constant both when the key is absent and when its
// value is empty.
TEST(ParseSettings, NamesAndVersionsDefaultToUnknown) {
    const InstallSettings parsed = ParseSettings("ProductName = Demo\r\nOldVersion = \r\n");
    EXPECT_EQ(parsed.settings.ProductName, "Demo");
    EXPECT_EQ(parsed.settings.OldVersion, kUnknownVersion);
    EXPECT_EQ(parsed.settings.NewVersion, kUnknownVersion);
    EXPECT_EQ(ParseSettings("").settings.ProductName, kUnknownProduct);
}

// What each value means to the installer: one table for every reader of the
// settings (start-up, inspect, the build's checks, verify).
TEST(ParseSettings, ValuesMeanWhatTheInstallerTakes) {
    // Only the exact text 1 turns a flag on, and Silent takes only 1 or 2. In the third case,
    // true, yes, 3 and a blank after 1 all read as off. Key names match regardless of case, as
    // SHOWWELCOME shows.
    const struct {
        const char* install;
        int silent;
        bool welcome, license, notes, folder_page, version_check, log;
    } cases[] = {
        {"", 0, false, false, false, false, false, false},
        {"ShowWelcome = 1\r\nShowLicense = 1\r\nShowNotes = 1\r\nShowSelectPath = 1\r\n"
         "SmartVersionCheck = 1\r\nWriteLog = 1\r\nSilent = 2\r\n",
         2, true, true, true, true, true, true},
        {"ShowWelcome = true\r\nShowLicense = yes\r\nSilent = 3\r\nWriteLog = 1 \r\n", 0, false,
         false, false, false, false, false},
        {"Silent = 1\r\nSHOWWELCOME = 1\r\n", 1, true, false, false, false, false, false},
        // The first occurrence of a key's name counts, even inside a value.
        {"Web = ShowNotes = 0\r\nShowNotes = 1\r\n", 0, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        const InstallSettings parsed = ParseSettings(c.install);
        SCOPED_TRACE(c.install);
        EXPECT_EQ(parsed.settings.SilentMode, c.silent);
        EXPECT_EQ(parsed.PageShown[PageWelcome], c.welcome);
        EXPECT_EQ(parsed.PageShown[PageLicense], c.license);
        EXPECT_EQ(parsed.PageShown[PageReleaseNotes], c.notes);
        EXPECT_EQ(parsed.PageShown[PageSelectFolder], c.folder_page);
        // The progress page is on in every case, whatever the install text says.
        EXPECT_TRUE(parsed.PageShown[PageProgress]);
        EXPECT_EQ(parsed.settings.SmartVersionCheck, c.version_check);
        EXPECT_EQ(parsed.settings.WriteLog, c.log);
    }
}

TEST(ParseSettings, FolderSourcesAndPathsAreKeptAsWritten) {
    // Empty values count as not given: no folder source, BackupPathGiven false and Run empty.
    const InstallSettings none = ParseSettings("BackupPath = \r\nRun = \r\n");
    EXPECT_FALSE(none.FolderGiven());
    EXPECT_FALSE(none.settings.BackupPathGiven);
    EXPECT_EQ(none.settings.Run, "");

    // IniPath is kept whole with its # separators, and splitting it is left to start-up.
    const InstallSettings parsed = ParseSettings(
        "IniPath = app.ini#Paths#Dir\r\nBackupPath = /var/backups/\r\nRun = bin/app\r\n");
    EXPECT_TRUE(parsed.FolderGiven());
    EXPECT_EQ(parsed.ini_path, "app.ini#Paths#Dir");
    EXPECT_EQ(parsed.registry_path, "");
    EXPECT_EQ(parsed.settings.BackupPath, "/var/backups/");
    EXPECT_TRUE(parsed.settings.BackupPathGiven);
    EXPECT_EQ(parsed.settings.Run, "bin/app");
    // The folder is start-up's to find.
    EXPECT_EQ(parsed.settings.TargetFolder, "");
    // A FixedPath alone is also enough for FolderGiven.
    EXPECT_TRUE(ParseSettings("FixedPath = /opt/app\r\n").FolderGiven());
}

}  // namespace
}  // namespace sp
