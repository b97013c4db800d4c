// The platform services beyond plain file access. The same cases run natively and,
// against the real Win32 calls, under Wine.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix/text_files_posix.h"
#endif
#include "support/registry_fixture.h"
#include "support/temp_dir.h"

namespace sp::platform {
namespace {

namespace fs = std::filesystem;

class SystemTest : public ::testing::Test {
  protected:
    std::string Join(const std::string& name) const { return dir_.File(name); }
    test::TempDir dir_;
};

TEST_F(SystemTest, OwnProgramPathNamesThisProgram) {
    std::string path;
    ASSERT_TRUE(OwnProgramPath(&path));
    EXPECT_TRUE(FileExists(path));
    // The path must both exist as a file and contain the test binary's name.
    EXPECT_NE(path.find("platform_test"), std::string::npos) << path;
}

#ifdef _WIN32
// The half of the next test that runs in the copy: it reads its own file by the
// name OwnProgramPath gives and leaves the first bytes in the marker file.
TEST(OwnProgramCopy, ReadsItself) {
    // The parent test sets this variable only around its CreateProcessW call. In an ordinary run
    // it is absent, so the case skips.
    const char* marker = std::getenv("SELFPATCH_OWN_PROGRAM_MARKER");
    if (marker == nullptr) GTEST_SKIP() << "run by OwnProgram.OpensInAFolderNoCodePageCanName";
    std::string path, content;
    ASSERT_TRUE(OwnProgramPath(&path));
    ASSERT_TRUE(ReadWholeFile(path, &content)) << path;
    // Two bytes are enough for the parent to tell that the copy read an executable image and not
    // some other file.
    ASSERT_TRUE(WriteWholeFile(marker, content.substr(0, 2)));
}

// A program whose folder's name the ANSI code page cannot write (Windows before
// 10 1903 ignores the UTF-8 code page of the installer's manifest; this test
// program has none) still opens its own file. No single code page has all of
// these scripts.
TEST(OwnProgram, OpensInAFolderNoCodePageCanName) {
    test::TempDir dir;
    // fs::u8path turns the UTF-8 literal into a native path directly, so the folder name never
    // passes through the ANSI code page.
    const fs::path folder = dir.path() / fs::u8path(u8"ダウンロード Ελληνικά Русский");
    fs::create_directory(folder);
    wchar_t own[MAX_PATH] = L"";
    // The wide call gets this binary's path without the ANSI code page. A return of 0 means the
    // call failed.
    ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
    const fs::path copy = folder / "platform_test.exe";
    fs::copy_file(own, copy);

    const std::string marker = dir.File("marker.txt");
    // The variable is set in this process just before the child starts so that the child inherits
    // it (the environment argument is null), then cleared straight after so later tests here never
    // see it.
    SetEnvironmentVariableA("SELFPATCH_OWN_PROGRAM_MARKER", marker.c_str());
    // The filter makes the child run only the OwnProgramCopy cases, so the child never starts this
    // test again.
    std::wstring command = L"\"" + copy.wstring() + L"\" --gtest_filter=OwnProgramCopy.*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command-line buffer, so it gets a mutable &command[0]
    // rather than a pointer to constant text.
    const BOOL started = CreateProcessW(copy.c_str(), &command[0], nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA("SELFPATCH_OWN_PROGRAM_MARKER", nullptr);
    ASSERT_TRUE(started);
    WaitForSingleObject(child.hProcess, 60000);
    // Preset to a nonzero code, so that if GetExitCodeProcess fails or the child has not ended,
    // the exit-code check below fails.
    DWORD code = 259;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(code, 0u);
    std::string read;
    EXPECT_TRUE(ReadWholeFile(marker, &read));
    // A Windows executable starts with the bytes MZ. Finding them shows the child opened its own
    // image by the path it was given.
    EXPECT_EQ(read, "MZ") << "the copy did not read itself";
}
#endif

TEST_F(SystemTest, ListedSizeIsForFilesOnly) {
    uint32_t size = 0;
    // A 5000-byte file reads back exactly. A folder and a missing path both return false, and size
    // is not checked after those calls.
    ASSERT_TRUE(ListedFileSize32(dir_.Write("f", std::string(5000, 'x')), &size));
    EXPECT_EQ(size, 5000u);
    fs::create_directory(Join("d"));
    EXPECT_FALSE(ListedFileSize32(Join("d"), &size));
    EXPECT_FALSE(ListedFileSize32(Join("missing"), &size));
}

TEST_F(SystemTest, ReadOnlyAndArchiveAttributes) {
    const std::string file = dir_.Write("f", "x");
    ASSERT_TRUE(SetAttributes(file, kAttrReadOnly));
    EXPECT_TRUE(GetAttributes(file) & kAttrReadOnly);
    // Setting kAttrArchive alone replaces the whole attribute set, so the read-only bit set just
    // before is cleared.
    ASSERT_TRUE(SetAttributes(file, kAttrArchive));
    EXPECT_EQ(GetAttributes(file) & (kAttrReadOnly | kAttrDirectory), 0u);
    EXPECT_TRUE(GetAttributes(file) & kAttrArchive);
    fs::create_directory(Join("d"));
    EXPECT_TRUE(GetAttributes(Join("d")) & kAttrDirectory);
    // A missing path yields kInvalidAttributes, not an empty attribute set.
    EXPECT_EQ(GetAttributes(Join("missing")), kInvalidAttributes);
}

TEST_F(SystemTest, EntryAttributesFromArchivesOfEitherSystem) {
    const std::string file = dir_.Write("f", "x");
    // Made on Windows (host 0): the low byte decides.
    ASSERT_TRUE(SetEntryAttributes(file, kAttrReadOnly | kAttrArchive, 0x0014));
    EXPECT_TRUE(GetAttributes(file) & kAttrReadOnly);
    ASSERT_TRUE(SetEntryAttributes(file, kAttrArchive, 0x0014));
    EXPECT_FALSE(GetAttributes(file) & kAttrReadOnly);
    // Made on Unix (host 3): a read-only mode, with the low byte saying so too.
    ASSERT_TRUE(SetEntryAttributes(file, (0100444u << 16) | kAttrReadOnly, 0x031E));
    EXPECT_TRUE(GetAttributes(file) & kAttrReadOnly);
#ifndef _WIN32
    // With mode 0755 and no read-only bit in the low byte, the POSIX permissions must follow the
    // mode exactly: rwx for the owner, r-x for group and others.
    ASSERT_TRUE(SetEntryAttributes(file, 0100755u << 16, 0x031E));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
#endif
}

// Each invalid case breaks exactly one field: a day past the month's end or zero, month 0 or 13,
// hour 24, minute or second 60, or a year before the earliest accepted one.
TEST(CalendarToFileTime, RejectsWhatIsNoCalendarTime) {
    const struct {
        CalendarTime time;
        bool valid;
    } cases[] = {
        {{2007, 5, 31, 23, 59, 59}, true}, {{2024, 2, 29, 0, 0, 0}, true},
#ifndef _WIN32  // Wine's conversion lets a 29th of February of any year pass
        {{2023, 2, 29, 0, 0, 0}, false},
#endif
        {{2007, 4, 31, 12, 0, 0}, false},  {{2007, 5, 0, 12, 0, 0}, false},
        {{2007, 5, 1, 24, 0, 0}, false},   {{2007, 0, 1, 12, 0, 0}, false},
        {{2007, 13, 1, 12, 0, 0}, false},  {{2007, 5, 1, 12, 60, 0}, false},
        {{2007, 5, 1, 12, 0, 60}, false},  {{1600, 12, 31, 0, 0, 0}, false},
        {{1601, 1, 1, 0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        FileTime t;
        EXPECT_EQ(CalendarToFileTime(c.time, &t), c.valid)
            << c.time.year << "-" << c.time.month << "-" << c.time.day << " " << c.time.hour << ":"
            << c.time.minute << ":" << c.time.second;
    }
    FileTime epoch;
    ASSERT_TRUE(CalendarToFileTime({1970, 1, 1, 0, 0, 0}, &epoch));
    // File times count 100-nanosecond ticks, so the Unix epoch must come out as this fixed tick
    // count.
    EXPECT_EQ(epoch.value, 116444736000000000ULL);
}

TEST_F(SystemTest, FileTimesRoundTrip) {
    const std::string path = Join("f");
    FileTime utc;
    ASSERT_TRUE(CalendarToFileTime({2009, 7, 14, 10, 30, 2}, &utc));
    {
        File file = CreateForWriting(path);
        ASSERT_TRUE(file.IsOpen());
        // The time is set through the open handle, which closes at the end of the block. It is
        // then read back by path.
        ASSERT_TRUE(SetFileTimes(file, utc));
    }
    FileTime back;
    ASSERT_TRUE(GetLastWriteTime(path, &back));
    EXPECT_EQ(back.value, utc.value);
    // Local to universal moves by whole minutes (the zone's offset) at most a day.
    FileTime converted;
    ASSERT_TRUE(LocalToUniversal(utc, &converted));
    // Ticks are 100 ns, so dividing the difference by 10,000,000 gives the shift in seconds for
    // the two checks below.
    const int64_t shift = static_cast<int64_t>(converted.value - utc.value) / 10000000;
    EXPECT_EQ(shift % 60, 0);
    EXPECT_LE(shift < 0 ? -shift : shift, 86400);
}

TEST_F(SystemTest, CopyOverReplacesContentAndKeepsTheTime) {
    const std::string to = dir_.Write("to", "old content that is longer");
    FileTime stamp;
    ASSERT_TRUE(CalendarToFileTime({2011, 1, 2, 3, 4, 6}, &stamp));
    {
        File f = CreateForWriting(Join("stamped"));
        ASSERT_TRUE(WriteFileSome(f, "new content", 11) == 11);
        ASSERT_TRUE(SetFileTimes(f, stamp));
    }
    // The source is made read-only before the copy, so the copy must work from a read-only file.
    ASSERT_TRUE(SetAttributes(Join("stamped"), kAttrReadOnly));
    ASSERT_TRUE(CopyFileOver(Join("stamped"), to));
    std::string back;
    ASSERT_TRUE(ReadWholeFile(to, &back));
    // The target's old content was longer, so this exact match shows none of its tail survives.
    EXPECT_EQ(back, "new content");
    FileTime copied;
    ASSERT_TRUE(GetLastWriteTime(to, &copied));
    EXPECT_EQ(copied.value, stamp.value);
    // A missing source fails and must not leave an empty target behind.
    EXPECT_FALSE(CopyFileOver(Join("missing"), Join("x")));
    EXPECT_FALSE(FileExists(Join("x")));
}

TEST_F(SystemTest, FoldersCreateRemoveAndMove) {
    const std::string a = Join("a");
    ASSERT_TRUE(CreateFolder(a));
    // Creating an existing folder fails, and so does creating one whose parent is missing: no
    // parent folders are made.
    EXPECT_FALSE(CreateFolder(a));
    EXPECT_FALSE(CreateFolder(Join("missing/parent")));
    dir_.Write("a/file", "x");
    // A folder that still holds a file is not removed.
    EXPECT_FALSE(RemoveEmptyFolder(a));
    ASSERT_TRUE(MoveFolder(a, Join("b")));
    EXPECT_FALSE(FolderExists(a));
    EXPECT_TRUE(FileExists(Join("b/file")));
    ASSERT_TRUE(RemoveFile(Join("b/file")));
    EXPECT_TRUE(RemoveEmptyFolder(Join("b")));
    // A second removal fails because the folder is already gone.
    EXPECT_FALSE(RemoveEmptyFolder(Join("b")));
}

TEST_F(SystemTest, UniqueTempFilesHaveTheWzForm) {
    // Windows gives one to four digits, Wine five when its counter passes FFFF.
    const std::regex form("wz[0-9A-F]{1,5}\\.tmp", std::regex::icase);
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string path;
        ASSERT_TRUE(CreateUniqueTempFile(dir_.path().string(), &path));
        EXPECT_TRUE(FileExists(path));
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        // Twenty calls must give twenty distinct names, and each must already exist as a file.
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

TEST_F(SystemTest, LocalDateTimeTextHasDateAndTime) {
    const std::string text = LocalDateTimeText();
    // Only the shape is checked: at least 8 characters, with a space between the date and the
    // time.
    EXPECT_GE(text.size(), 8u);
    EXPECT_NE(text.find(' '), std::string::npos);
}

class IniTest : public SystemTest {};

TEST_F(IniTest, ReadsValuesLikeTheSystemCall) {
    const std::string ini = dir_.Write("app.ini",
                                       "; comment line\r\n"
                                       "[Other]\r\n"
                                       "Path=wrong\r\n"
                                       "[Install]\r\n"
                                       "  Path  =  C:\\Program Files\\App  \r\n"
                                       "Quoted=\"C:\\With Quotes\"\r\n"
                                       "Single='single'\r\n"
                                       "Half=\"half\r\n"
                                       "Empty=\r\n"
                                       "Dup=first\r\n"
                                       "Dup=second\r\n"
                                       "Key#Hash=hashed\r\n"
                                       "[install]\r\n"
                                       "Late=late\r\n");
    // The cases show the rules. Section and key match ignoring case, and spaces around the key and
    // value are trimmed. A matched pair of double or single quotes is removed, an unpaired quote
    // is kept, the first of two duplicate keys wins, and # is part of a key name.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Install", "Path", "C:\\Program Files\\App"},
        {"INSTALL", "path", "C:\\Program Files\\App"},
        {"Install", "Quoted", "C:\\With Quotes"},
        {"Install", "Single", "single"},
        {"Install", "Half", "\"half"},
        {"Install", "Empty", ""},
        {"Install", "Dup", "first"},
        {"Install", "Key#Hash", "hashed"},
        {"Install", "Missing", ""},
        {"Missing", "Path", ""},
        {"Other", "Path", "wrong"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadIniString(ini, c.section, c.key), c.expected) << c.section << "/" << c.key;
    // A missing file reads as an empty value, not as an error.
    EXPECT_EQ(ReadIniString(Join("missing.ini"), "Install", "Path"), "");
}

TEST_F(IniTest, LongValuesAreCutTo2047Characters) {
    const std::string ini = dir_.Write("long.ini", "[S]\r\nK=" + std::string(3000, 'v') + "\r\n");
    // A 3000-character value comes back exactly 2047 characters long.
    EXPECT_EQ(ReadIniString(ini, "S", "K").size(), 2047u);
}

TEST(RegistryTest, ReadsStringValuesOnly) {
    test::RegistryFixture registry;
    const std::string root = "HKEY_CURRENT_USER";
    const std::string base = test::RegistryFixture::Unique("Software\\SelfpatchTest");
    const std::string key = base + "\\App";
    // The upper-cased copy of the subkey checks that key names are matched ignoring case.
    std::string upper = key;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    using Kind = test::RegistryFixture::Kind;
    ASSERT_TRUE(registry.Set(root, key, "Path", Kind::kString, "C:\\Apps\\Zed\\"));
    // The empty name stands for the key's default value.
    ASSERT_TRUE(registry.Set(root, key, "", Kind::kString, "C:\\Default"));
    ASSERT_TRUE(registry.Set(root, key, "Expand", Kind::kExpandString, "%ProgramFiles%\\Zed"));
    ASSERT_TRUE(registry.Set(root, key, "Number", Kind::kDword, "1"));

    // Only plain string values are found. Expand-string and DWORD values report not found, as do
    // missing names and missing subkeys, and value names match ignoring case.
    const struct {
        std::string subkey;
        const char* name;
        bool found;
        const char* expected;
    } cases[] = {
        {key, "Path", true, "C:\\Apps\\Zed\\"},
        {upper, "PATH", true, "C:\\Apps\\Zed\\"},
        {key, "", true, "C:\\Default"},
        {key, "Expand", false, ""},
        {key, "Number", false, ""},
        {key, "Missing", false, ""},
        {base + "\\Missing", "Path", false, ""},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(ReadRegistryString(RegistryRoot::kCurrentUser, c.subkey, c.name, &value), c.found)
            << c.subkey << " / " << c.name;
        if (c.found) {
            EXPECT_EQ(value, c.expected);
        }
    }
    std::string value;
    // The same subkey under a different root is not found.
    EXPECT_FALSE(ReadRegistryString(RegistryRoot::kUsers, key, "Path", &value));
}

#ifndef _WIN32
// The readers behind the two lookups above, on text in memory: the encodings of
// an export file, and zero bytes, which the system calls they stand in for never
// hand over inside a value.
std::string Utf16Le(const std::string& ascii) {
    // The input is taken as ASCII: after the FF FE byte-order mark, each byte is followed by a
    // zero byte.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(RegistryTest, ReadsExportsInEachEncoding) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zero byte inside the std::string; a plain literal would end
    // there.
    const std::string body =
        "\r\n[HKEY_CURRENT_USER\\Software\\App]\r\n\"Path\"=\"/opt/app\"\r\n"
        "\"Cut\"=\"/opt/a\0b\"\r\n"s;
    const std::string v5 = "Windows Registry Editor Version 5.00\r\n" + body;
    // Three encodings of the same export: REGEDIT4 with bare LF, version 5 as UTF-8 with its mark,
    // and version 5 as UTF-16LE. Each must give the same three results.
    const struct {
        const char* what;
        std::string file;
    } files[] = {
        {"REGEDIT4, 8-bit, LF",
         "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\App]\n\"Path\"=\"/opt/app\"\n"
         "\"Cut\"=\"/opt/a\0b\"\n"s},
        {"version 5, UTF-8 with its mark", "\xEF\xBB\xBF" + v5},
        {"version 5, UTF-16LE", Utf16Le(v5)},
    };
    for (const auto& f : files) {
        std::string value;
        // The subkey and value names are given in other letter cases than the export's, so
        // matching ignores case.
        EXPECT_TRUE(RegistryStringFromText(f.file, RegistryRoot::kCurrentUser, "software\\app",
                                           "path", &value))
            << f.what;
        EXPECT_EQ(value, "/opt/app") << f.what;
        EXPECT_TRUE(RegistryStringFromText(f.file, RegistryRoot::kCurrentUser, "Software\\App",
                                           "Cut", &value))
            << f.what;
        // The Cut value ends at its zero byte.
        EXPECT_EQ(value, "/opt/a") << f.what;
        // The key exists only under HKEY_CURRENT_USER, so the same lookup under the local-machine
        // root fails.
        EXPECT_FALSE(RegistryStringFromText(f.file, RegistryRoot::kLocalMachine, "Software\\App",
                                            "Path", &value))
            << f.what;
    }
    // Characters beyond ASCII in UTF-16LE, a surrogate pair among them, arrive as UTF-8.
    const std::string wide =
        Utf16Le("REGEDIT4\r\n[HKEY_USERS\\K]\r\n\"V\"=\"") + "\xE9\x00\x3D\xD8\x00\xDE\"\x00"s;
    std::string value;
    EXPECT_TRUE(RegistryStringFromText(wide, RegistryRoot::kUsers, "K", "V", &value));
    // The value comes back as UTF-8 bytes, with the surrogate pair joined into one four-byte
    // sequence.
    EXPECT_EQ(value, "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST_F(IniTest, ValuesEndAtTheirFirstZeroByte) {
    using namespace std::string_literals;
    // Each value holds a zero byte inside it or at its start, and everything from that byte on is
    // dropped.
    const std::string text = "[S]\r\nPlain=/opt/a\0b\r\nQuoted=\"/opt/c\0d\"\r\nFirst=\0rest\r\n"s;
    EXPECT_EQ(IniStringFromText(text, "S", "Plain"), "/opt/a");
    // The quotes are stripped before the cut, so no leading quote remains here, unlike the
    // unpaired Half value in the file test above.
    EXPECT_EQ(IniStringFromText(text, "S", "Quoted"), "/opt/c");
    EXPECT_EQ(IniStringFromText(text, "S", "First"), "");
    // Reading the same text from a file gives the same cut as the in-memory reader.
    EXPECT_EQ(ReadIniString(dir_.Write("nul.ini", text), "S", "Plain"), "/opt/a");
}
#endif

}  // namespace
}  // namespace sp::platform
