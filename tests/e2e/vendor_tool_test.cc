// The vendor tool's build, diff, apply and inspect, run as vendors run them: the
// real executable on real folders. The installers it writes are read back with
// the installer's reader, Python's zipfile and `unzip -t`, and installed over a
// copy of the old folder the way the update run does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "support/exe_fixture.h"
#include "support/temp_dir.h"
#include "support/windowed_fixture.h"
#include "support/zip_writer.h"
#include "unit/vendor/install_simulation.h"

namespace sp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Fills `size` bytes with the low eight bits of each Mersenne Twister draw, so the content is
// fixed by `seed` but has no pattern a compressor or a diff could use. Two calls with the same
// seed give the same bytes: Noise(50000, 3) is called on both sides in MakeFolders, and Edited is
// then applied to one copy.
std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// A stand-in for the installer stub: an ELF program's first bytes.
const char kStubStandIn[] =
    "\x7f"
    "ELF stand-in for the installer stub";

// The fields of each line of `text`, split at tabs, "%HH" decoded.
std::vector<std::vector<std::string>> Records(const std::string& text) {
    // Each getline line becomes one record whose fields start as a single empty string, and each
    // tab opens the next field. So "a\tb" gives {"a", "b"}, an empty line gives {""}, and a
    // trailing tab leaves an empty last field.
    std::vector<std::vector<std::string>> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields(1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                fields.emplace_back();
            } else if (line[i] == '%' && i + 2 < line.size()) {
                // A '%' is decoded only when two characters follow it on the line, and std::stoi
                // reads them as base 16. So "50%25%09done.txt" becomes "50%" followed by a tab and
                // "done.txt". Together with the loop's ++i, the skip of two moves past all three
                // characters. A '%' among the last two characters of the line is kept as it
                // stands.
                fields.back() += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                fields.back() += line[i];
            }
        }
        records.push_back(fields);
    }
    return records;
}

// The first record that starts with `start`; empty when none does.
std::vector<std::string> FindRecord(const std::vector<std::vector<std::string>>& records,
                                    const std::vector<std::string>& start) {
    // Only the first start.size() fields are compared. A short key like {"entry", "update/lib.so"}
    // therefore matches the whole twelve-field record, and records shorter than the key are passed
    // over. The empty vector returned when nothing matches makes size checks such as
    // ASSERT_EQ(lib.size(), 12u) fail rather than index out of range.
    for (const auto& record : records)
        if (record.size() >= start.size() && std::equal(start.begin(), start.end(), record.begin()))
            return record;
    return {};
}

// Bumps one byte every 1 to 3000 positions, starting at offset 0. A 400000-byte input gets about
// 266 changed bytes at the mean step of 1500.5. It then inserts 500 bytes of Noise in the middle,
// so the result is exactly 500 bytes longer than the input.
std::string Edited(std::string s, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < s.size(); i += 1 + random() % 3000)
        s[i] = static_cast<char>(s[i] + 1);
    // The inserted block is drawn with the same seed as the step generator, so a given seed always
    // yields the same edits and the same insertion.
    s.insert(s.size() / 2, Noise(500, seed));
    return s;
}

// Each test gets its own dir_. The standard output and error of the most recent Run or Shell call
// are kept in the files "out" and "err" there.
class VendorToolTest : public ::testing::Test {
  protected:
    // Runs the tool named by SELFPATCH_TOOL through the shell. The quotes around the program and
    // both redirect targets carry paths with blanks. The result is the exit code taken from the
    // second byte of the wait status that std::system returns, or -1 when no shell could be
    // started. The tests expect 0 for success, 1 for a refused input and 2 for a command-line
    // error.
    int Run(const std::string& args) {
        const std::string command = "\"" SELFPATCH_TOOL "\" " + args + " >\"" + Path("out") +
                                    "\" 2>\"" + Path("err") + "\"";
        const int status = std::system(command.c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    // Same redirection and status decoding as Run, for any other command: unzip, python3, xz,
    // script, setpriv or a copy of the tool. Every call overwrites "out" and "err", so Out() and
    // Err() must be read before the next Run or Shell.
    int Shell(const std::string& command) {
        const int status =
            std::system((command + " >\"" + Path("out") + "\" 2>\"" + Path("err") + "\"").c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    // Every name a test uses resolves under the fixture's temporary directory. Q("") therefore
    // names that directory itself, which the chown in the permission test relies on.
    std::string Path(const std::string& name) { return (dir_.path() / name).string(); }
    // Double quotes keep names such as "a file" or "bad header.bin" as one shell argument.
    std::string Q(const std::string& name) { return "\"" + Path(name) + "\""; }
    // Reads the captured stream back whole. An empty result means the tool wrote nothing to that
    // stream during the last call.
    std::string Out() { return ReadFile(Path("out")); }
    std::string Err() { return ReadFile(Path("err")); }

    // An application in two versions with every kind of change.
    void MakeFolders() {
        // The two trees differ in each way the build summary counts. Three files are patched: the
        // two edited ones and the one that became empty. Two are stored whole: the formerly empty
        // one and the rewritten one. Three files are added, and one file is deleted along with
        // both of its enclosing folders. same.txt is identical on both sides.
        const fs::path o = dir_.path() / "old", n = dir_.path() / "new";
        const std::string program = Noise(400000, 1);
        WriteFile(o / "app.exe", program);
        WriteFile(n / "app.exe", Edited(program, 2));
        // The new side changes permission bits too: app.exe becomes 0750 and the data file 0440.
        fs::permissions(n / "app.exe",
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        WriteFile(o / "data/read only.dat", Noise(50000, 3));
        WriteFile(n / "data/read only.dat", Edited(Noise(50000, 3), 4));
        fs::permissions(n / "data/read only.dat", fs::perms::owner_read | fs::perms::group_read);
        WriteFile(o / "same.txt", "same");
        WriteFile(n / "same.txt", "same");
        WriteFile(o / "became empty.txt", "something");
        WriteFile(n / "became empty.txt", "");
        WriteFile(o / "was empty.txt", "");
        WriteFile(n / "was empty.txt", "something now");
        WriteFile(o / "rewritten.bin", Noise(20000, 5));
        WriteFile(n / "rewritten.bin", Noise(20000, 6));
        WriteFile(o / "obsolete/inner/old.txt", "old");
        // The added names cover non-ASCII letters, an eight-level path, and a name holding '%' and
        // a tab. The records test expects that last name escaped as %25 and %09, and the progress
        // test expects it shown with '?'.
        WriteFile(n / "Bücher/Übersicht ñ.txt", "new file with non-ASCII letters");
        WriteFile(n / "a/b/c/d/e/f/g/h/deep.txt", "deep");
        WriteFile(n / "50%\tdone.txt", "a name with a per cent sign and a tab");
    }
    // The build of the two folders with the settings every installer needs.
    std::string Build(const std::string& output, const std::string& more = "") {
        // The shared build command: the fixture's "stub", the three settings every build needs,
        // and `more` appended last. Adding another --set for one of those three keys gives a
        // duplicate on the command line.
        return "build " + Q("old") + " " + Q("new") + " -o " + Q(output) + " --stub " + Q("stub") +
               " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2 " + more;
    }

    test::TempDir dir_;
};

// ProductName and OldVersion come from the settings file, while --set adds NewVersion and Run.
// Inspect later shows "Road Runner 1.0 -> 2.0", so both sources end up in the one installer.
TEST_F(VendorToolTest, BuildInspectAndInstall) {
    MakeFolders();
    // /bin/true gives the stub a real program's bytes. Its execute bits are then removed, yet the
    // check after the build expects update.bin to carry owner execute.
    WriteFile(Path("stub"), ReadFile("/bin/true"));
    fs::permissions(Path("stub"), fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(Path("settings.txt"), "; our product\nProductName = Road Runner\nOldVersion = 1.0\n");
    // The message value holds a %s placeholder and a backslash-n written as two characters in the
    // file.
    WriteFile(Path("messages.txt"), "TitleWelcome = Hello from %s!\\nWelcome.\n");
    ASSERT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                  Q("stub") + " --settings " + Q("settings.txt") +
                  " --set NewVersion=2.0 --set Run=app.exe --messages " + Q("messages.txt")),
              0)
        << Err();
    EXPECT_EQ(Err(), "");  // no terminal: no progress bar, and nothing to warn about
    // Changed files stored whole (the one that was empty, the rewritten one) are
    // not counted as added.
    EXPECT_NE(Out().find("update.bin: 3 patched, 2 changed (stored whole), 3 added; 1 file and "
                         "2 folders deleted;"),
              std::string::npos)
        << Out();
    // The installer must begin with the stub's exact bytes, with the package after them. Zip
    // readers locate an archive from its end, so unzip and zipfile below still find it in the same
    // file.
    const std::string installer = ReadFile(Path("update.bin"));
    const std::string stub = ReadFile(Path("stub"));
    EXPECT_EQ(installer.compare(0, stub.size(), stub), 0);
    EXPECT_NE(
        static_cast<unsigned>(fs::status(Path("update.bin")).permissions() & fs::perms::owner_exec),
        0u);

    // --lists adds per-entry lines. "patch from 400000 bytes" is app.exe's old size as MakeFolders
    // wrote it, and "obsolete/inner" is the deleted folder.
    ASSERT_EQ(Run("inspect --lists " + Q("update.bin")), 0) << Err();
    const std::string shown = Out();
    for (const char* expected :
         {"Update:    Road Runner 1.0 -> 2.0", "app.exe",
          "Files patched                            3",
          "Files stored whole (new or changed)      5", "Version check:  on",
          "Messages:       133 of 133 set", "Size       Packed     Method", "update/app.exe",
          "patch from 400000 bytes", "add/Bücher/Übersicht ñ.txt", "obsolete/inner",
          "update/became empty.txt", "add/was empty.txt"})
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;

    // unzip -t tests every entry's data, and -q keeps its report short, so only the exit code is
    // checked.
    EXPECT_EQ(Shell("unzip -tq " + Q("update.bin")), 0) << Out() << Err();
    // The script asserts three things. testzip must find no bad entry. The non-ASCII added name
    // must be listed with its letters intact, which zipfile does only for entries flagged as
    // UTF-8. And every entry's create_system must be 3, the ZIP host code for Unix.
    EXPECT_EQ(Shell("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                    "assert z.testzip() is None; n = z.namelist(); "
                    "assert 'add/B\\u00fccher/\\u00dcbersicht \\u00f1.txt' in n, n; "
                    "assert all(i.create_system == 3 for i in z.infolist())\" " +
                    Q("update.bin")),
              0)
        << Err();

    // The update is applied to a copy, so the old folder stays unchanged. The copy must then read
    // back exactly like the new folder.
    const fs::path target = dir_.path() / "installed";
    test::CopyTree(dir_.path() / "old", target);
    // SimulateInstall is expected to return no error text.
    EXPECT_EQ(test::SimulateInstall(Path("update.bin"), target), "");
    EXPECT_TRUE(test::ReadTree(target) == test::ReadTree(dir_.path() / "new"));
}

// Each refusal must write a single line to standard error and leave no update.bin. The later calls
// show which problems end with 1, which end with 2 on the command line, and which only warn.
TEST_F(VendorToolTest, BuildFailuresGiveOneLineAndNoInstaller) {
    MakeFolders();
    WriteFile(Path("stub"), kStubStandIn);
    // "turns" is a folder with a file inside on the old side and a plain file on the new side. The
    // build refuses this with exit code 1.
    WriteFile(dir_.path() / "old/turns/inner.txt", "a folder that becomes a file");
    WriteFile(dir_.path() / "new/turns", "now a file");
    const std::string base = Build("update.bin");
    EXPECT_EQ(Run(base), 1);
    const std::string reason = Err();
    EXPECT_NE(reason.find("turns: is a folder in the old version"), std::string::npos) << reason;
    // Exactly one newline in standard error means exactly one message line.
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    EXPECT_FALSE(fs::exists(Path("update.bin")));
    fs::remove_all(dir_.path() / "old/turns");
    fs::remove(dir_.path() / "new/turns");
    WriteFile(dir_.path() / "new/new and empty.txt", "");

    // Once the conflicting path is gone, --skip-empty leaves the new empty file out and the build
    // succeeds. The warning still reaches standard error even though --quiet is given.
    EXPECT_EQ(Run(base + " --skip-empty --quiet"), 0) << Err();
    EXPECT_NE(Err().find("warning: left out: empty file new and empty.txt"), std::string::npos)
        << Err();
    // Removed so the refusals that follow can show they leave no update.bin.
    fs::remove(Path("update.bin"));

    // The value of ProductName holds the key name Run, and Run's value the key
    // name ProductName: no order of the lines reads both back.
    EXPECT_EQ(Run(base + " --skip-empty --set ProductName=Runner --set Run=productname.exe"), 2);
    // base already carries --set ProductName=Demo, so a second --set ProductName is refused as a
    // duplicate on the command line with exit code 2.
    EXPECT_NE(Err().find("ProductName is given twice"), std::string::npos) << Err();
    // Written out in full so ProductName is given once. Now the build itself fails with 1, and its
    // message names both the value Runner and the key ProductName.
    EXPECT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                  Q("stub") +
                  " --skip-empty --set ProductName=Runner --set OldVersion=1 --set NewVersion=2 "
                  "--set Run=productname.exe"),
              1);
    EXPECT_NE(Err().find("Runner"), std::string::npos) << Err();
    EXPECT_NE(Err().find("ProductName"), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(Path("update.bin")));

    // Inside the shell's double quotes the newline stays literal, so Web's value spans two lines.
    // The build refuses this with 1.
    EXPECT_EQ(Run(base + " --skip-empty --set Web=\"two\nlines\""), 1);
    // Without the three --set options the build stops with 1 and names ProductName.
    EXPECT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                  Q("stub") + " --skip-empty"),
              1);
    EXPECT_NE(Err().find("ProductName"), std::string::npos) << Err();
}

// Every input that would make an installer that cannot work, or a command line
// that says two things, is refused before anything is written, naming the
// argument and why; a few give a warning and build.
TEST_F(VendorToolTest, BadBuildInputsAreRefused) {
    // "same" holds the same file as "old", for the case that gives these two as the folders.
    WriteFile(Path("old/app.txt"), "version 1");
    WriteFile(Path("new/app.txt"), "version 2");
    WriteFile(Path("same/app.txt"), "version 1");
    // The inputs are: a shell script offered as a stub, a zero-length file for the license,
    // picture and stub cases, an RTF and a plain-text license, a file offered as a folder, and a
    // Windows stub file whose first bytes are "MZ".
    WriteFile(Path("stub"), kStubStandIn);
    WriteFile(Path("text"), "#!/bin/sh\necho not a stub\n");
    WriteFile(Path("empty"), "");
    WriteFile(Path("license.rtf"), "{\\rtf1 The license.}");
    WriteFile(Path("plain.txt"), "A license in plain text.");
    WriteFile(Path("a file"), "not a folder");
    WriteFile(Path("winstub"), "MZ stand-in for the Windows stub");
    // Two executable scripts in the new version, one with a blank in its name, for the Run cases
    // that must pass the executable check.
    for (const char* program : {"new/bin/run.sh", "new/bin/Start Me.sh"}) {
        WriteFile(Path(program), "#!/bin/sh\n");
        fs::permissions(Path(program), fs::perms::owner_all);
    }
    // Saved by Windows Notepad: UTF-8 with a byte order mark.
    WriteFile(Path("bom-settings.txt"), "\xEF\xBB\xBFProductName = Demo\r\nWeb = x\r\n");
    // Both files also end their lines with CR LF, and each case expects the build to succeed
    // without a word on standard error.
    WriteFile(Path("bom-messages.txt"), "\xEF\xBB\xBFTitleWelcome = Hello\r\n");
    // utf8.rtf holds multi-byte UTF-8 sequences. cp1252.rtf holds single high bytes and an RTF \'
    // hex escape. Only the first is expected to draw the warning.
    WriteFile(Path("utf8.rtf"), "{\\rtf1\\ansi Caf\xC3\xA9 cr\xC3\xA8me}");
    WriteFile(Path("cp1252.rtf"), "{\\rtf1\\ansi Caf\xE9 cr\xE8me, Caf\\'e9}");
    // The usual inputs must build first, so each refusal below comes from its own case alone. The
    // result, "previous", is also offered later as a stub that is already an installer.
    ASSERT_EQ(Run(Build("previous")), 0) << Err();

    // The absolute path the tool is expected to name for every missing input.
    const std::string missing = Path("missing");
    // Each case gives the options appended after the usual ones, the expected exit code, and a
    // piece of standard error. The markers " --stub-given" and " --output-given", and a leading
    // "--folders ", tell the loop to drop the usual stub, -o or folders.
    const struct {
        const char* what;
        std::string args;  // after the two folders
        int code;
        std::string message;  // in the standard error
    } cases[] = {
        // Values the installer does not take.
        {"Silent=yes", "--set Silent=yes", 1, "the setting Silent=\"yes\" is not one"},
        {"Silent=7", "--set Silent=7", 1, "Silent=\"7\""},
        {"Silent with a blank", "--set \"Silent=1 \"", 1, "Silent=\"1 \""},
        {"ShowWelcome=true", "--set ShowWelcome=true", 1, "ShowWelcome=\"true\""},
        {"WriteLog=2", "--set WriteLog=2", 1, "WriteLog=\"2\""},
        {"SmartVersionCheck=yes", "--set SmartVersionCheck=yes", 1, "SmartVersionCheck=\"yes\""},
        {"a lower-case registry root", "--set RegistryPath=hkey_current_user#Software\\\\App#Path",
         1, "RegistryPath=\"hkey_current_user"},
        {"a registry path without a key", "--set RegistryPath=HKEY_CURRENT_USER", 1,
         "names no key"},
        {"an INI path without a key", "--set IniPath=/etc/app.ini#main", 1,
         "is not FILE#SECTION#KEY"},
        // Settings that cannot work together.
        {"Silent=1 without a folder", "--set Silent=1", 1, "--allow-no-folder"},
        {"Silent=2 without a folder, allowed", "--set Silent=2 --allow-no-folder", 0,
         "warning: Silent=2 without FixedPath, RegistryPath or IniPath"},
        {"ShowLicense=1 without a license", "--set ShowLicense=1", 1,
         "ShowLicense=1 without --license"},
        {"ShowNotes=1 without notes", "--set ShowNotes=1", 1, "ShowNotes=1 without --notes"},
        {"a license never shown", "--license " + Q("license.rtf") + " --set ShowLicense=0", 0,
         "warning: --license is packed, but ShowLicense=0"},
        // Files.
        {"an empty license", "--license " + Q("empty"), 1,
         "--license " + Path("empty") + ": is empty"},
        {"an empty picture", "--picture " + Q("empty"), 1, "is empty"},
        {"a missing license", "--license " + Q("missing"), 1,
         missing + ": No such file or directory"},
        {"a plain-text license", "--license " + Q("plain.txt"), 0, "is not RTF"},
        {"a license that is a folder", "--notes " + Q("old"), 1, "Is a directory"},
        {"a missing settings file", "--settings " + Q("missing"), 1,
         "--settings " + missing + ": No such file or directory"},
        {"settings with a byte order mark", "--settings " + Q("bom-settings.txt"), 0, ""},
        {"messages with a byte order mark", "--messages " + Q("bom-messages.txt"), 0, ""},
        {"a license in UTF-8", "--license " + Q("utf8.rtf"), 0,
         "utf8.rtf: holds UTF-8 characters, but RTF reads 8-bit characters as Windows-1252"},
        {"a license in Windows-1252", "--license " + Q("cp1252.rtf"), 0, ""},
        // What the installer starts after the update.
        {"Run with arguments", "--set \"Run=bin/run.sh a1\"", 1,
         "the setting Run=\"bin/run.sh a1\" names no file of the new version: the installer "
         "starts Run as one file name, without arguments (bin/run.sh is a file"},
        {"Run naming a missing file", "--set Run=bin/missing", 1,
         "Run=\"bin/missing\" names no file of the new version"},
        {"Run outside the folder", "--set Run=../stub", 1, "names no file of the new version"},
        {"Run naming a folder", "--set Run=bin", 1, "names no file of the new version"},
        {"Run naming a file that is not executable", "--set Run=app.txt", 1,
         "app.txt is not executable in the new version"},
        {"Run with a blank in the program's name", "--set \"Run=./bin/Start Me.sh\"", 0, ""},
        {"Run on Windows: any file, any case, either separator",
         "--stub " + Q("winstub") + " --stub-given --set Run=BIN\\\\Run.SH", 0, ""},
        {"Run missing on Windows", "--stub " + Q("winstub") + " --stub-given --set Run=app.exe", 1,
         "Run=\"app.exe\" names no file"},
        // Where it installs.
        {"FixedPath with ~", "--set FixedPath=~/app", 1,
         "FixedPath=\"~/app\" starts with ~, which the installer does not expand"},
        {"a relative FixedPath", "--set FixedPath=app", 0,
         "warning: the setting FixedPath=\"app\" is relative: the installer takes it from the "
         "folder it is started in"},
        {"an absolute FixedPath", "--set FixedPath=/opt/app", 0, ""},
        {"an absolute FixedPath on Windows",
         "--stub " + Q("winstub") + " --stub-given --set \"FixedPath=C:\\\\Program Files\\\\App\"",
         0, ""},
        {"a relative FixedPath on Windows",
         "--stub " + Q("winstub") + " --stub-given --set FixedPath=App", 0, "is relative"},
        {"a text file as the stub", "--stub " + Q("text") + " --stub-given", 1, "is not a program"},
        {"an empty stub", "--stub " + Q("empty") + " --stub-given", 1, "is empty"},
        {"a missing stub", "--stub " + Q("missing") + " --stub-given", 1,
         "--stub " + missing + ": No such file or directory"},
        {"an installer as the stub", "--stub " + Q("previous") + " --stub-given", 1,
         "is an installer already"},
        {"-o inside NEW", "-o " + Q("new/update.bin") + " --output-given", 1,
         "is inside the new folder"},
        {"-o inside OLD", "-o " + Q("old/sub/update.bin") + " --output-given", 1,
         "is inside the old folder"},
        {"-o in a missing folder", "-o " + Q("missing/update.bin") + " --output-given", 1,
         "cannot be written: No such file or directory"},
        {"--output=FILE", "--output=" + Q("update.bin") + " --output-given", 0, ""},
        // Folders.
        {"OLD identical to NEW", "--folders " + Q("old") + " " + Q("same"), 1,
         "hold the same files"},
        {"a missing OLD", "--folders " + Q("missing") + " " + Q("new"), 1,
         "the old folder " + missing + ": No such file or directory"},
        {"a file as NEW", "--folders " + Q("old") + " " + Q("a file"), 1, "Not a directory"},
        {"one folder only", "--folders " + Q("old"), 2, "give the old and the new folder"},
        // The command line.
        {"-o twice", "-o " + Q("other.bin"), 2, "'-o' is given twice"},
        {"--output after -o", "--output=" + Q("other.bin"), 2, "'--output' is given twice"},
        {"--license twice", "--license " + Q("license.rtf") + " --license " + Q("license.rtf"), 2,
         "'--license' is given twice"},
        {"a key set twice", "--set Web=a --set web=b", 2, "--set web is given twice"},
        {"--quiet twice", "--quiet -q", 2, "'-q' is given twice"},
        {"an unknown option", "--fast", 2, "unknown option '--fast'"},
        {"a value to a flag", "--quiet=yes", 2, "'--quiet' takes no value"},
        {"an option without its value", "--picture", 2, "'--picture' needs a value"},
        {"an unknown target", "--target mars --stub-given", 2, "--target mars: unknown target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's own stub, output or folders replace the usual ones.
        std::string args = c.args, folders = Q("old") + " " + Q("new");
        // Removes the first occurrence of `marker` from args and reports whether it was there. The
        // marker's leading blank goes with it, so "--stub X --stub-given --set Run=app.exe" leaves
        // "--stub X --set Run=app.exe".
        const auto take = [&](const std::string& marker) {
            const size_t at = args.find(marker);
            if (at == std::string::npos) return false;
            args.erase(at, marker.size());
            return true;
        };
        const bool own_stub = take(" --stub-given"), own_output = take(" --output-given");
        // A case starting with "--folders " supplies its own folder arguments. substr(10) skips
        // those ten characters, and args is cleared because nothing else follows in those cases.
        if (args.rfind("--folders ", 0) == 0) {
            folders = args.substr(10);
            args.clear();
        }
        // Folders come first, then the usual -o and --stub unless the case gives its own, then the
        // three settings, then the case's options. "-o twice" and "--output after -o" depend on
        // the usual -o still being present.
        const std::string command =
            "build " + folders + (own_output ? "" : " -o " + Q("update.bin")) +
            (own_stub ? "" : " --stub " + Q("stub")) +
            " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2 " + args;
        // The expected code is checked first; standard error is printed only to explain a
        // mismatch.
        EXPECT_EQ(Run(command), c.code) << Err();
        const std::string err = Err();
        // When the expected message is empty, find("") returns 0 for any text, so this check
        // always passes and the check below does the work.
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A successful case with no expected text must not print even a warning.
        if (c.code == 0 && c.message.empty()) {
            EXPECT_EQ(err, "");  // not even a warning
        }
        if (c.code != 0) {
            // One line; a usage error adds where the help is.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.code == 2 ? 2 : 1) << err;
            // No refused build leaves an installer at the usual output name.
            EXPECT_FALSE(fs::exists(Path("update.bin")));
        }
        // Nothing may be left behind after a refusal: no temporary ".selfpatch-partial" file
        // beside the usual output or inside NEW, and no "sub" folder created for the -o inside
        // OLD. A path may exist only when the case succeeded.
        for (const char* left : {"update.bin", "update.bin.selfpatch-partial",
                                 "new/update.bin.selfpatch-partial", "old/sub"})
            EXPECT_FALSE(fs::exists(Path(left)) && c.code != 0) << left;
        // Clears a successful case's installer so the next case starts without one. When no
        // installer was written, fs::remove simply returns false.
        fs::remove(Path("update.bin"));
    }
}

// What the vendor cannot read stops the build, as an ordinary user meets it (root
// reads everything): a folder read as empty would make the installer delete
// what it holds, an old folder read as empty would make one without a version
// check. Each case names the path and the system's reason, and writes nothing.
TEST_F(VendorToolTest, UnreadableFoldersAndFilesStopTheBuild) {
    // As root the tool runs as nobody; the fixture and a copy of the tool lie
    // under the temporary folder, where that user can reach them.
    std::string as_user;
    // Root's reads pass regardless of permission bits, so these refusals could not occur. The tool
    // is therefore run as nobody through setpriv, and the test is skipped when setpriv is absent.
    if (geteuid() == 0) {
        if (Shell("command -v setpriv") != 0) {
            GTEST_SKIP() << "running as root, and setpriv, which runs the tool as nobody, is "
                            "missing";
        }
        as_user = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    fs::copy_file(SELFPATCH_TOOL, Path("selfpatch"));
    // Both sides get the same tree, with a nested doc folder and a file identical on both sides,
    // so every unreadable spot can be tried on either side.
    for (const char* side : {"old", "new"}) {
        const std::string version = side;
        WriteFile(Path(version + "/bin/app"), "program " + version);
        WriteFile(Path(version + "/share/doc/readme.txt"), "read me");
        WriteFile(Path(version + "/share/doc/guide/one.txt"), "the guide");
        WriteFile(Path(version + "/same.txt"), "the same in both");
    }
    WriteFile(Path("stub"), kStubStandIn);
    // The fixture was written by root and is handed to nobody, so that user can read the inputs
    // and write the installer. Q("") names the temporary folder itself.
    if (geteuid() == 0) {
        ASSERT_EQ(Shell("chown -R nobody:nogroup " + Q("")), 0) << Err();
    }
    // as_user is empty when the test is not run by root, so the same command then runs the copied
    // tool directly.
    const std::string build = as_user + Q("selfpatch") + " build " + Q("old") + " " + Q("new") +
                              " -o " + Q("update.bin") + " --stub " + Q("stub") +
                              " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2";
    // The untouched fixture builds: a refusal below is the unreadable part's.
    ASSERT_EQ(Shell(build), 0) << Err();
    fs::remove(Path("update.bin"));

    // Mode 0311 leaves search but no read permission, 0444 read without search, and 0200 write
    // only. The last case uses same.txt, which is identical on both sides, so the build must open
    // even an unchanged file.
    const struct {
        const char* path;
        fs::perms mode;
        std::string message;  // after "the old|new folder DIR: "
    } cases[] = {
        {"share/doc", fs::perms::none, "share/doc: its files cannot be listed: Permission denied"},
        // Its files can be reached by name, but not listed.
        {"share/doc", static_cast<fs::perms>(0311),
         "share/doc: its files cannot be listed: Permission denied"},
        // Listed, but what is inside cannot be examined.
        {"share/doc", static_cast<fs::perms>(0444), ": cannot be examined: Permission denied"},
        {"share/doc/guide", fs::perms::none,
         "share/doc/guide: its files cannot be listed: Permission denied"},
        {"", fs::perms::none, "cannot be listed: Permission denied"},
        {"bin/app", fs::perms::none, "bin/app: cannot be opened: Permission denied"},
        {"same.txt", static_cast<fs::perms>(0200), "same.txt: cannot be opened: Permission denied"},
    };
    // Seven cases on two sides make fourteen builds, each expected to end with 1.
    for (const char* side : {"old", "new"})
        for (const auto& c : cases) {
            // The path relative to the fixture: "old" and "share/doc" give "old/share/doc", and
            // the empty path of the top-level case gives the side's folder itself.
            const std::string target = std::string(side) + (*c.path ? "/" : "") + c.path;
            SCOPED_TRACE(target);
            // The mode is restored right after the run and before any check, so a failing
            // expectation never leaves the fixture unreadable for the next case.
            const fs::perms before = fs::status(Path(target)).permissions();
            fs::permissions(Path(target), c.mode);
            EXPECT_EQ(Shell(build), 1);
            fs::permissions(Path(target), before);
            const std::string err = Err();
            // The message must begin with the side and its full folder path, followed by the part
            // that failed.
            EXPECT_NE(err.find("the " + std::string(side) + " folder " + Path(side) + ": "),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_FALSE(fs::exists(Path("update.bin")));
            EXPECT_FALSE(fs::exists(Path("update.bin.selfpatch-partial")));
        }
}

// An output that is one of the command's inputs, by its own name, through a
// hard link or through a symbolic link, is refused before anything is written,
// naming both: the input stays as it was.
TEST_F(VendorToolTest, AnOutputThatIsAnInputIsRefused) {
    WriteFile(Path("old/app.txt"), "version 1");
    WriteFile(Path("new/app.txt"), "version 2");
    // Every kind of file a command reads, with its content kept so the test can confirm afterwards
    // that a refused run left it unchanged.
    const std::map<std::string, std::string> inputs = {
        {"stub", kStubStandIn},
        {"license.rtf", "{\\rtf1 The license.}"},
        {"notes.rtf", "{\\rtf1 The notes.}"},
        {"picture.bmp", "BM a picture"},
        {"settings.txt", "Web = https://example.com\n"},
        {"messages.txt", "TitleWelcome = Hello\n"},
        {"a", Noise(5000, 40)},
        {"b", Edited(Noise(5000, 40), 41)},
    };
    for (const auto& [name, content] : inputs)
        WriteFile(Path(name), content);
    // A real patch from a to b, for the case where apply would write over its own patch. Its bytes
    // are kept separately because "patch" is not in the map.
    ASSERT_EQ(Run("diff " + Q("a") + " " + Q("b") + " " + Q("patch")), 0) << Err();
    const std::string patch = ReadFile(Path("patch"));
    // Ends with "-o ", so each case's output path can be appended. Every optional input is given,
    // so each one can be the input the output collides with.
    const std::string build = "build " + Q("old") + " " + Q("new") + " --stub " + Q("stub") +
                              " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2" +
                              " --license " + Q("license.rtf") + " --notes " + Q("notes.rtf") +
                              " --picture " + Q("picture.bmp") + " --settings " +
                              Q("settings.txt") + " --messages " + Q("messages.txt") + " -o ";
    const struct {
        const char* input;
        std::string command;  // the output is appended, or put for OUT
    } cases[] = {
        {"stub", build},
        {"license.rtf", build},
        {"notes.rtf", build},
        {"picture.bmp", build},
        {"settings.txt", build},
        {"messages.txt", build},
        {"a", "diff " + Q("a") + " " + Q("b") + " "},
        {"b", "diff " + Q("a") + " " + Q("b") + " "},
        {"patch", "apply " + Q("a") + " " + Q("patch") + " "},
    };
    // Nine inputs, each reached three ways, make twenty-seven runs.
    for (const auto& c : cases)
        for (const char* way : {"its name", "a hard link", "a symbolic link"}) {
            SCOPED_TRACE(std::string(c.input) + " through " + way);
            const std::string input = Path(c.input);
            std::string output = input;
            // In the link cases the output is a separate name that reaches the input's file. Any
            // earlier link is removed first, because create_hard_link and create_symlink fail when
            // the name already exists.
            if (way != std::string("its name")) {
                output = Path("output");  // "out" takes the standard output
                fs::remove(output);
                if (way == std::string("a hard link"))
                    fs::create_hard_link(input, output);
                else
                    fs::create_symlink(input, output);
            }
            // The output is quoted by hand because it is already a full path.
            EXPECT_EQ(Run(c.command + "\"" + output + "\""), 1);
            const std::string err = Err();
            // The message names the output as given, followed by the input it turned out to be.
            EXPECT_NE(err.find(output + ": is the same file as "), std::string::npos) << err;
            EXPECT_NE(err.find(input), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            const std::string expected =
                c.input == std::string("patch") ? patch : inputs.at(c.input);
            // Reading through the input's own name shows the refused command changed nothing in
            // it.
            EXPECT_TRUE(ReadFile(input) == expected);
            EXPECT_FALSE(fs::exists(output + ".selfpatch-partial"));
        }
}

// Ctrl-C, a hang-up or a termination while the installer is being written
// ends the tool as the signal would, and leaves neither the installer nor its
// temporary file.
TEST_F(VendorToolTest, AnInterruptedBuildLeavesNothing) {
    WriteFile(Path("old/app.txt"), "version 1");
    WriteFile(Path("new/app.txt"), "version 2");
    WriteFile(Path("new/big.bin"), Noise(48 << 20, 30));  // compressing it takes a while
    WriteFile(Path("stub"), kStubStandIn);
    // Every string the child needs is built before fork; the child only passes their c_str() to
    // execl.
    const std::string tool = SELFPATCH_TOOL, old_dir = Path("old"), new_dir = Path("new"),
                      output = Path("update.bin"), stub = Path("stub");
    const std::string partial = output + ".selfpatch-partial";
    // The same build is interrupted with each of the three signals in turn. The checks at the end
    // of each run make sure the next one starts with no output and no partial file.
    for (const int signal_number : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        // fork and execl put the tool in a process of its own, so kill reaches it directly and
        // waitpid sees how it ended.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A signal set to be ignored stays ignored across execl. Resetting all three to their
            // defaults lets the tool start the way it would from an ordinary shell.
            for (int s : {SIGINT, SIGHUP, SIGTERM})
                std::signal(s, SIG_DFL);
            // The arguments go straight to execl with no shell quoting. --quiet keeps the progress
            // bar out.
            execl(tool.c_str(), tool.c_str(), "build", old_dir.c_str(), new_dir.c_str(), "-o",
                  output.c_str(), "--stub", stub.c_str(), "--set", "ProductName=Demo", "--set",
                  "OldVersion=1", "--set", "NewVersion=2", "--quiet", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the test process's exit handlers and
            // buffered output in the child, and the parent's wait for the partial file then times
            // out.
            _exit(127);
        }
        // Once the temporary file is there, the package is being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every millisecond, for at most 60 seconds, until the temporary file appears.
        while (!fs::exists(partial) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists(partial));
        // A short pause lets the signal arrive while the package is being written, not at the
        // moment the file is created.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The signal goes to the child itself, which is the tool after execl.
        ASSERT_EQ(kill(child, signal_number), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The tool must end by that same signal rather than exit with a code. Only then does
        // waitpid report WIFSIGNALED with this signal number.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // Both the temporary file and the installer must be gone once the child has been reaped.
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(output));
    }
}

// Without --stub, --target win32 takes win32/selfpatch-stub.exe from the folder beside the running
// tool. Copying the tool into "dist" puts that folder under the test's control.
TEST_F(VendorToolTest, TargetTakesTheStubFromBesideTheTool) {
    MakeFolders();
    // A copy of the tool in a folder laid out as dist/ is.
    fs::create_directories(dir_.path() / "dist");
    fs::copy_file(SELFPATCH_TOOL, dir_.path() / "dist/selfpatch");
    const std::string build = "\"" + Path("dist/selfpatch") + "\" build " + Q("old") + " " +
                              Q("new") + " -o " + Q("u.exe") +
                              " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2";
    // The stub is not there yet, so the build ends with 1 and its message names the expected
    // relative path.
    EXPECT_EQ(Shell(build + " --target win32"), 1);
    EXPECT_NE(Err().find("win32/selfpatch-stub.exe"), std::string::npos) << Err();
    WriteFile(dir_.path() / "dist/win32/selfpatch-stub.exe", "MZ stand-in for the Windows stub");
    ASSERT_EQ(Shell(build + " --target win32"), 0) << Err();
    // The installer begins with "MZ ", the first bytes just written to
    // dist/win32/selfpatch-stub.exe.
    EXPECT_EQ(ReadFile(Path("u.exe")).compare(0, 3, "MZ "), 0);
}

// Each pair is diffed three ways (default, --raw and --lzma), and each patch is applied back to
// the old file.
TEST_F(VendorToolTest, DiffAndApplyRoundTrips) {
    struct Case {
        const char* what;
        std::string old_data, new_data;
    };
    const std::string base = Noise(300000, 7);
    // The cases cover empty inputs on either side, a one-byte change, identical files, an edited
    // copy and two unrelated noise files.
    const std::vector<Case> cases = {
        {"empty to empty", "", ""},
        {"empty to some", "", "some"},
        {"some to empty", "some", ""},
        {"one byte", "a", "b"},
        {"identical", base, base},
        {"edited", base, Edited(base, 8)},
        {"different", Noise(100000, 9), Noise(120000, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("old"), c.old_data);
        WriteFile(Path("new"), c.new_data);
        ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("patch.gz")), 0) << Err();
        // The default patch begins with the gzip stream's two signature bytes.
        EXPECT_EQ(ReadFile(Path("patch.gz")).compare(0, 2, "\x1f\x8b"), 0);
        ASSERT_EQ(Run("diff --raw " + Q("old") + " " + Q("new") + " " + Q("patch.raw")), 0)
            << Err();
        // A --raw patch begins with the eight characters "*TARNEL*".
        EXPECT_EQ(ReadFile(Path("patch.raw")).compare(0, 8, "*TARNEL*"), 0);
        ASSERT_EQ(Run("diff --lzma " + Q("old") + " " + Q("new") + " " + Q("patch.lzma")), 0)
            << Err();
        // A .lzma file as xz reads it: the same raw patch.
        if (Shell("command -v xz >/dev/null") == 0) {
            // When xz is present, decoding the .lzma patch in the legacy format must yield exactly
            // the --raw patch. Shell puts xz's output in "out".
            ASSERT_EQ(Shell("xz --format=lzma -dc " + Q("patch.lzma")), 0) << Err();
            EXPECT_TRUE(Out() == ReadFile(Path("patch.raw")));
        }
        for (const char* patch : {"patch.gz", "patch.raw", "patch.lzma"}) {
            // Removed first, so a result left by an earlier format or case cannot satisfy the
            // check.
            fs::remove(Path("result"));
            ASSERT_EQ(Run("apply " + Q("old") + " " + Q(patch) + " " + Q("result")), 0) << Err();
            EXPECT_TRUE(ReadFile(Path("result")) == c.new_data) << patch;
        }
        // gzip may add at most 1% plus 64 bytes to the raw patch. A raw patch of 10000 bytes, for
        // example, allows 10000 * 101 / 100 + 64 = 10164 bytes.
        EXPECT_LE(ReadFile(Path("patch.gz")).size(),
                  ReadFile(Path("patch.raw")).size() * 101 / 100 + 64);
    }
    // The edited file's patch is a small part of it.
    WriteFile(Path("old"), base);
    // About 200 changed bytes and 500 inserted ones in 300000 must give a gzip patch under 10000
    // bytes.
    WriteFile(Path("new"), Edited(base, 8));
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("patch.gz")), 0);
    EXPECT_LT(ReadFile(Path("patch.gz")).size(), 10000u);
    // --raw and --lzma together are a command-line error, exit code 2.
    EXPECT_EQ(Run("diff --raw --lzma " + Q("old") + " " + Q("new") + " " + Q("p")), 2);
}

// A program whose code moved: `diff` writes the executable-aware kind and says
// so, `apply` reads it, `build` chooses it and `inspect` shows it; a text file
// beside it keeps today's kind.
TEST_F(VendorToolTest, ProgramsGetTheExecutableKindThroughEveryCommand) {
    // Five entries, new0 to new240, are inserted into moved.functions at indexes 0, 60, 120, 180
    // and 240 of the growing list, so the entries after each insertion move to higher indexes.
    const test::ElfProgram base = test::ChainProgram(300);
    test::ElfProgram moved = base;
    for (int i = 0; i < 300; i += 60)
        moved.functions.insert(moved.functions.begin() + i,
                               {"new" + std::to_string(i), {"f1", "f2"}, 30});
    const std::string old_elf = test::MakeElf(base).file, new_elf = test::MakeElf(moved).file;
    WriteFile(Path("old.so"), old_elf);
    WriteFile(Path("new.so"), new_elf);
    // The patch is written raw, so its first bytes are the executable kind's "*SPEXE1*" and not a
    // compressed header. The tool's standard output names the kind.
    ASSERT_EQ(Run("diff --raw " + Q("old.so") + " " + Q("new.so") + " " + Q("patch")), 0) << Err();
    EXPECT_NE(Out().find("executable patch"), std::string::npos) << Out();
    EXPECT_EQ(ReadFile(Path("patch")).compare(0, 8, "*SPEXE1*"), 0);
    // apply rebuilds the new library byte for byte. The same patch then refuses new.so offered as
    // OLD, with exit code 1.
    ASSERT_EQ(Run("apply " + Q("old.so") + " " + Q("patch") + " " + Q("result")), 0) << Err();
    EXPECT_TRUE(ReadFile(Path("result")) == new_elf);
    // The patch refuses another old file, as today's does.
    EXPECT_EQ(Run("apply " + Q("new.so") + " " + Q("patch") + " " + Q("result")), 1);

    // Inside the folders the library sits beside a text file with ordinary edits, so one build
    // holds both patch kinds.
    WriteFile(dir_.path() / "old" / "lib.so", old_elf);
    WriteFile(dir_.path() / "new" / "lib.so", new_elf);
    WriteFile(dir_.path() / "old" / "notes.txt", Noise(30000, 11));
    WriteFile(dir_.path() / "new" / "notes.txt", Edited(Noise(30000, 11), 12));
    WriteFile(Path("stub"), kStubStandIn);
    ASSERT_EQ(Run(Build("update.bin", "--quiet --set FixedPath=/opt/demo")), 0) << Err();
    ASSERT_EQ(Run("inspect --records " + Q("update.bin")), 0) << Err();
    // Field 11, the last of the twelve, is the patch kind: "executable" for the library and
    // "bytes" for the text file.
    const auto records = Records(Out());
    const auto lib = FindRecord(records, {"entry", "update/lib.so"});
    ASSERT_EQ(lib.size(), 12u) << Out();
    EXPECT_EQ(lib[11], "executable");
    const auto notes = FindRecord(records, {"entry", "update/notes.txt"});
    ASSERT_EQ(notes.size(), 12u) << Out();
    EXPECT_EQ(notes[11], "bytes");
    // The human-readable inspect output shows the same kind.
    ASSERT_EQ(Run("inspect " + Q("update.bin")), 0) << Err();
    EXPECT_NE(Out().find("kind: executable"), std::string::npos) << Out();
}

// A file far from its old version: `diff` writes the windowed kind and says so,
// `apply` reads it and refuses it for another old file,
// `build` chooses it and `inspect` shows it.
TEST_F(VendorToolTest, FilesFarApartGetTheWindowedKindThroughEveryCommand) {
    // A 1.5 MB noise file and its test::RecompiledVersion, a pair the diff below must report as a
    // windowed patch.
    const std::string old_data = Noise(1500000, 21);
    const std::string new_data = test::RecompiledVersion(old_data, 22);
    WriteFile(Path("old.bin"), old_data);
    WriteFile(Path("new.bin"), new_data);
    ASSERT_EQ(Run("diff --quiet --lzma " + Q("old.bin") + " " + Q("new.bin") + " " + Q("patch")), 0)
        << Err();
    EXPECT_NE(Out().find("windowed patch"), std::string::npos) << Out();
    ASSERT_EQ(Run("apply " + Q("old.bin") + " " + Q("patch") + " " + Q("result")), 0) << Err();
    EXPECT_TRUE(ReadFile(Path("result")) == new_data);
    // The new file offered as OLD is refused, and no "other" file appears.
    EXPECT_EQ(Run("apply " + Q("new.bin") + " " + Q("patch") + " " + Q("other")), 1);
    EXPECT_FALSE(fs::exists(Path("other")));

    WriteFile(dir_.path() / "old" / "data.bin", old_data);
    WriteFile(dir_.path() / "new" / "data.bin", new_data);
    WriteFile(Path("stub"), kStubStandIn);
    ASSERT_EQ(Run(Build("update.bin", "--quiet --set FixedPath=/opt/demo")), 0) << Err();
    ASSERT_EQ(Run("inspect --records " + Q("update.bin")), 0) << Err();
    const auto data = FindRecord(Records(Out()), {"entry", "update/data.bin"});
    ASSERT_EQ(data.size(), 12u) << Out();
    EXPECT_EQ(data[11], "windowed");
    // verify, given the installer and the old folder it updates, must exit with 0.
    ASSERT_EQ(Run("verify " + Q("update.bin") + " " + Q((dir_.path() / "old").string())), 0)
        << Out() << Err();
}

TEST_F(VendorToolTest, ApplyRefusesDamagedCompressedPatches) {
    const std::string old_data = Noise(100000, 11);
    WriteFile(Path("old"), old_data);
    WriteFile(Path("new"), Edited(old_data, 12));
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("patch.gz")), 0) << Err();
    std::string patch = ReadFile(Path("patch.gz"));
    // The damage goes in the middle of the compressed data, six bytes from the end (inside the
    // gzip trailer's CRC-32), and two bytes from the end (inside its stored length). The last two
    // can only be noticed once all the data has been decoded.
    for (size_t at : {patch.size() / 2, patch.size() - 6, patch.size() - 2}) {
        std::string damaged = patch;
        // XOR with 0x21 changes the byte whatever it held.
        damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
        WriteFile(Path("bad.gz"), damaged);
        EXPECT_EQ(Run("apply " + Q("old") + " " + Q("bad.gz") + " " + Q("result")), 1) << at;
        EXPECT_NE(Err().find("damaged"), std::string::npos) << Err();
        EXPECT_FALSE(fs::exists(Path("result")));
        EXPECT_FALSE(fs::exists(Path("result.selfpatch-partial")));
    }
    // Ten bytes are just a gzip header with no compressed data, which must also end with 1.
    WriteFile(Path("short.gz"), patch.substr(0, 10));
    EXPECT_EQ(Run("apply " + Q("old") + " " + Q("short.gz") + " " + Q("result")), 1);
}

// A .lzma patch is applied while it is still being decoded, so damage found
// part-way through (or only at its end, once NEW's temporary file is written)
// must still leave no NEW; so must an OLD that proves wrong meanwhile. The pair
// is a few MiB, so that the patch is decoded in several steps.
TEST_F(VendorToolTest, ApplyRefusesLzmaPatchesFoundWrongWhileApplying) {
    // A 3 MiB old file and an Edited copy with about 2100 changed bytes and 500 inserted ones.
    const std::string old_data = Noise(3 << 20, 13), new_data = Edited(old_data, 14);
    WriteFile(Path("old"), old_data);
    WriteFile(Path("new"), new_data);
    ASSERT_EQ(Run("diff --lzma --quiet " + Q("old") + " " + Q("new") + " " + Q("patch")), 0)
        << Err();
    const std::string patch = ReadFile(Path("patch"));
    ASSERT_GT(patch.size(), 1000u);
    // XOR with 0x55 flips four bits, so the byte always differs from before.
    const auto flipped = [&](size_t at) {
        std::string damaged = patch;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        return damaged;
    };
    // The size that the .lzma header states, little-endian after 5 property bytes.
    const auto stating = [&](int64_t change) {
        // Adds `change` to the stated size and writes it back. A stated 3000000 with change -1000
        // becomes 2999000. A negative change converted to uint64 wraps around, and the sum then
        // subtracts modulo 2^64.
        std::string changed = patch;
        uint64_t size = 0;
        // Reading from byte 7 down shifts the most significant byte in first, which decodes the
        // little-endian field.
        for (int i = 7; i >= 0; --i)
            size = size << 8 | static_cast<uint8_t>(changed[5 + i]);
        size += static_cast<uint64_t>(change);
        // Written back lowest byte first, the reverse of the read.
        for (int i = 0; i < 8; ++i)
            changed[5 + i] = static_cast<char>(size >> (8 * i));
        return changed;
    };
    // Each variant is applied to OLD. Every case but the sound one must end with 1 and its
    // message, and leave neither a result nor a temporary file.
    const struct {
        const char* what;
        std::string patch, old_data;
        int status;
        const char* message;
    } cases[] = {
        {"sound", patch, old_data, 0, ""},
        {"damaged in the middle", flipped(patch.size() / 2), old_data, 1, "damaged"},
        {"damaged near its end", flipped(patch.size() - 40), old_data, 1, "damaged"},
        {"cut in the middle", patch.substr(0, patch.size() / 2), old_data, 1, "damaged"},
        {"cut near its end", patch.substr(0, patch.size() - 20), old_data, 1, "damaged"},
        {"data after its end", patch + "more", old_data, 1, "damaged"},
        {"stating a size too small", stating(-1000), old_data, 1, "damaged"},
        // The header still fits; the triples want more extra bytes than there are.
        {"stating a size that cuts the extra block", stating(-100), old_data, 1, "damaged"},
        {"stating a size too large", stating(1000), old_data, 1, "damaged"},
        {"another old file", patch, Edited(old_data, 15), 1, "not the version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // OLD is rewritten for every case, because the last case replaces it with an edited copy.
        WriteFile(Path("old"), c.old_data);
        WriteFile(Path("bad.lzma"), c.patch);
        fs::remove(Path("result"));
        EXPECT_EQ(Run("apply " + Q("old") + " " + Q("bad.lzma") + " " + Q("result")), c.status)
            << Err();
        // In the sound case the message is empty, and find("") always matches.
        EXPECT_NE(Err().find(c.message), std::string::npos) << Err();
        EXPECT_FALSE(fs::exists(Path("result.selfpatch-partial")));
        // Only the sound patch leaves a result, and it must be byte for byte the new file.
        if (c.status == 0)
            EXPECT_TRUE(ReadFile(Path("result")) == new_data);
        else
            EXPECT_FALSE(fs::exists(Path("result")));
    }
}

TEST_F(VendorToolTest, InspectFindsDamage) {
    MakeFolders();
    WriteFile(Path("stub"), kStubStandIn);
    ASSERT_EQ(
        Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
            Q("stub") + " --quiet --set ProductName=Demo --set OldVersion=1 --set NewVersion=2"),
        0)
        << Err();
    // A flipped byte inside the entries' data: some entry no longer reads back.
    std::string installer = ReadFile(Path("update.bin"));
    // The entry's name comes before its data in the archive, so 100 bytes past its first
    // appearance is expected to fall inside that data. Flipping bit 0x40 there damages the entry,
    // while inspect still finds the package.
    const size_t at = installer.find("update/app.exe") + 100;
    installer[at] = static_cast<char>(installer[at] ^ 0x40);
    WriteFile(Path("damaged.bin"), installer);
    // inspect reads the entries back and exits with 1 on the one that fails.
    EXPECT_EQ(Run("inspect " + Q("damaged.bin")), 1);
    EXPECT_NE(Err().find("cannot be read back"), std::string::npos) << Err();
    // No archive at all, and no file at all.
    EXPECT_EQ(Run("inspect " + Q("stub")), 1);
    // The stub file has no archive after it, so inspect reports that it holds no package.
    EXPECT_NE(Err().find("holds no package"), std::string::npos) << Err();
    EXPECT_EQ(Run("inspect " + Q("missing")), 1);
    EXPECT_NE(Err().find("missing: No such file or directory"), std::string::npos) << Err();
    // A readable entry under "update/" that is no patch.
    const std::string bad = test::MakeZip({{"install", "ProductName = X\r\n"},
                                           {"messages", "WindowTitle = %s\r\n"},
                                           {"update/app.exe", "this is not a patch at all"}},
                                          {"stub"});
    // This archive's install and messages entries are readable, but "update/app.exe" holds plain
    // text, so inspect must reach that entry's patch header before failing.
    WriteFile(Path("bad header.bin"), bad);
    EXPECT_EQ(Run("inspect " + Q("bad header.bin")), 1);
    EXPECT_NE(Err().find("patch header is damaged"), std::string::npos) << Err();
}

TEST_F(VendorToolTest, ProgressBarOnlyOnATerminal) {
    WriteFile(Path("old"), Noise(3 << 20, 13));
    WriteFile(Path("new"), Edited(Noise(3 << 20, 13), 14));
    // SELFPATCH_TOOL is a string literal, so it joins the surrounding quotes at compile time.
    const std::string diff =
        "\"" SELFPATCH_TOOL "\" diff " + Q("old") + " " + Q("new") + " " + Q("p");
    // `script` gives the tool a terminal.
    ASSERT_EQ(Shell("script -qec '" + diff + "' /dev/null"), 0) << Err();
    // script -qec runs the diff under a pseudo-terminal, sends its typescript to /dev/null and
    // returns the command's exit code. Everything the tool writes to that terminal comes out on
    // script's standard output, which is why the bar is looked for in Out().
    EXPECT_NE(Out().find("%"), std::string::npos) << Out();
    // --quiet removes the bar even on a terminal.
    ASSERT_EQ(Shell("script -qec '" + diff + " --quiet' /dev/null"), 0) << Err();
    EXPECT_EQ(Out().find("%"), std::string::npos) << Out();
    // Without a terminal, nothing reaches standard error at all.
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("p")), 0);
    EXPECT_EQ(Err(), "");
}

// On a narrow terminal every redraw of the bar fits in its width, and the
// percentage belongs to the whole build: it never goes back when the next file
// starts.
TEST_F(VendorToolTest, BuildProgressFitsTheTerminalAndCoversTheWholeBuild) {
    MakeFolders();
    WriteFile(Path("stub"), kStubStandIn);
    // A narrow and a wide terminal, so the bar must adapt its width to both.
    for (const int columns : {40, 100}) {
        SCOPED_TRACE(columns);
        fs::remove(Path("update.bin"));
        const std::string build = "\"" SELFPATCH_TOOL "\" " + Build("update.bin");
        // stty cols sets the pseudo-terminal's width in the same shell before the build starts.
        ASSERT_EQ(Shell("script -qec 'stty cols " + std::to_string(columns) + "; " + build +
                        "' /dev/null"),
                  0)
            << Out() << Err();
        const std::string shown = Out();
        std::vector<int> percents;
        size_t start = 0;
        // Splits at CR and LF alike, so each carriage-return redraw of the bar is checked as a
        // line of its own. A CR LF pair yields an empty segment between them, which passes both
        // checks.
        while (start < shown.size()) {
            size_t end = shown.find_first_of("\r\n", start);
            if (end == std::string::npos) end = shown.size();
            const std::string segment = shown.substr(start, end - start);
            start = end + 1;
            // The closing summary line, the one that holds "patched", is exempt from the width
            // check.
            if (segment.find("patched") != std::string::npos) continue;  // the summary
            // Counts characters, not bytes: UTF-8 continuation bytes, with top bits 10, are
            // skipped, so each two-byte letter in "Bücher" counts once.
            int width = 0;
            for (char c : segment)
                width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
            // Each segment must be strictly narrower than the terminal.
            EXPECT_LT(width, columns) << "[" << segment << "]";
            // Takes the three characters before the last '%': " 42%" gives 42 and "100%" gives
            // 100. Segments whose last '%' is among their first three characters are skipped.
            const size_t percent = segment.rfind('%');
            if (percent != std::string::npos && percent >= 3)
                percents.push_back(std::atoi(segment.substr(percent - 3, 3).c_str()));
        }
        ASSERT_GE(percents.size(), 2u) << shown;
        // std::is_sorted allows equal neighbours, so repeated redraws at the same percentage pass.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << shown;
        // The last redraw must show 100.
        EXPECT_EQ(percents.back(), 100) << shown;
        // A step label ending in "/8 Comparing" must appear in the bar.
        EXPECT_NE(shown.find("/8 Comparing"), std::string::npos) << shown;
        EXPECT_NE(shown.find("50%?done.txt"), std::string::npos) << shown;  // the tab shown as "?"
    }
}

// `inspect --records`: one record a line, tab-separated, "%HH" for what would
// break a line or a field; the same facts as the text.
TEST_F(VendorToolTest, InspectRecordsForScripts) {
    MakeFolders();
    WriteFile(Path("stub"), kStubStandIn);
    // FixedPath and Silent=2 must show up among the records below, as a setting and as a "silent"
    // record.
    ASSERT_EQ(Run(Build("update.bin", "--quiet --set FixedPath=/opt/demo --set Silent=2")), 0)
        << Err();
    ASSERT_EQ(Run("inspect --records " + Q("update.bin")), 0) << Err();
    const auto records = Records(Out());
    // Each expected record is looked up with its full contents as the prefix and must then equal
    // the record found, so a matching record with extra fields fails too.
    const std::vector<std::vector<std::string>> expected = {
        {"installer", Path("update.bin")},
        {"setting", "ProductName", "Demo"},
        {"setting", "Web", ""},
        {"setting", "SmartVersionCheck", "1"},
        {"setting", "FixedPath", "/opt/demo"},
        {"page", "folder", "when-no-folder-is-found"},
        {"silent", "2"},
        {"version-check", "on"},
        {"messages", "133", "133"},
        {"count", "patched", "3"},
        {"count", "stored-whole", "5"},
        {"count", "delete.files", "1"},
        {"count", "delete.dirs", "2"},
        {"list", "delete.files", "obsolete/inner/old.txt"},
        {"list", "delete.dirs", "obsolete/inner"},
    };
    for (const auto& record : expected)
        EXPECT_EQ(FindRecord(records, record), record) << record[0] << " " << record[1];
    // No record has fewer than two fields, which also rules out empty lines in the output.
    for (const auto& record : records)
        EXPECT_GE(record.size(), 2u) << Out();
    // Every entry: name, size, packed size, method, kind, state, the patch's sizes and digests
    // and the patch's kind.
    const auto patch = FindRecord(records, {"entry", "update/app.exe"});
    // Field 5 is the entry kind and field 6 its state. Field 7 is app.exe's old size of 400000
    // bytes, and field 8 is a 40-character digest, the length of a hex SHA-1. Field 11 is the
    // patch kind.
    ASSERT_EQ(patch.size(), 12u) << Out();
    EXPECT_EQ(patch[11], "bytes");
    EXPECT_EQ(patch[5], "patch");
    EXPECT_EQ(patch[6], "ok");
    EXPECT_EQ(patch[7], "400000");
    EXPECT_EQ(patch[8].size(), 40u);
    // Looked up by the decoded name. The raw text must hold the name escaped, with '%' as %25 and
    // the tab as %09, followed by a real tab as separator.
    const auto tabbed = FindRecord(records, {"entry", "add/50%\tdone.txt"});
    ASSERT_EQ(tabbed.size(), 12u) << Out();
    EXPECT_EQ(tabbed[5], "add");
    EXPECT_NE(Out().find("add/50%25%09done.txt\t"), std::string::npos) << Out();
}

TEST_F(VendorToolTest, HelpOnEveryCommand) {
    // Each command's help, asked for by option or as "help COMMAND", must exit with 0 and print
    // the usage to standard output.
    for (const char* command :
         {"--help", "help", "build --help", "help build", "diff --help", "help diff",
          "apply --help", "inspect --help", "help inspect", "verify --help", "digest --help"}) {
        EXPECT_EQ(Run(command), 0) << command;
        EXPECT_NE(Out().find("usage: selfpatch"), std::string::npos) << command;
    }
    // "help build" prints the build command's own usage line.
    EXPECT_EQ(Run("help build"), 0);
    EXPECT_NE(Out().find("usage: selfpatch build"), std::string::npos) << Out();
    // --version prints a line that begins with "selfpatch ".
    EXPECT_EQ(Run("--version"), 0);
    EXPECT_EQ(Out().rfind("selfpatch ", 0), 0u) << Out();
    // Each of these is a command-line error with code 2: an unknown help topic, build with one
    // folder, diff without a patch name, a repeated --raw, and inspect without a file.
    EXPECT_EQ(Run("help nonsense"), 2);
    EXPECT_EQ(Run("build onlyone"), 2);
    EXPECT_EQ(Run("diff a b"), 2);
    EXPECT_EQ(Run("diff --raw --raw a b c"), 2);
    EXPECT_EQ(Run("inspect"), 2);
}

}  // namespace
}  // namespace sp
