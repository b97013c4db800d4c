// The vendor tool's build, diff, apply and inspect, run as vendors run them: the
// real executable on real folders. The installers it writes are read back with
// the installer's reader, Python's zipfile and `unzip -t`, and installed over a
// copy of the old folder the way the update run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "unit/vendor/install_simulation.h"

namespace sp {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

std::string Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

std::string Edited(std::string s, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < s.size(); i += 1 + random() % 3000)
        s[i] = static_cast<char>(s[i] + 1);
    s.insert(s.size() / 2, Noise(500, seed));
    return s;
}

class VendorToolTest : public ::testing::Test {
  protected:
    int Run(const std::string& args) {
        const std::string command = "\"" SELFPATCH_TOOL "\" " + args + " >\"" + Path("out") +
                                    "\" 2>\"" + Path("err") + "\"";
        const int status = std::system(command.c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    int Shell(const std::string& command) {
        const int status =
            std::system((command + " >\"" + Path("out") + "\" 2>\"" + Path("err") + "\"").c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    std::string Path(const std::string& name) { return (dir_.path() / name).string(); }
    std::string Q(const std::string& name) { return "\"" + Path(name) + "\""; }
    std::string Out() { return ReadFile(Path("out")); }
    std::string Err() { return ReadFile(Path("err")); }

    // An application in two versions with every kind of change.
    void MakeFolders() {
        const fs::path o = dir_.path() / "old", n = dir_.path() / "new";
        const std::string program = Noise(400000, 1);
        WriteFile(o / "app.exe", program);
        WriteFile(n / "app.exe", Edited(program, 2));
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
        WriteFile(o / "obsolete/inner/old.txt", "old");
        WriteFile(n / "Bücher/Übersicht ñ.txt", "new file with non-ASCII letters");
        WriteFile(n / "a/b/c/d/e/f/g/h/deep.txt", "deep");
    }

    test::TempDir dir_;
};

TEST_F(VendorToolTest, BuildInspectAndInstall) {
    MakeFolders();
    WriteFile(Path("stub"), ReadFile("/bin/true"));
    WriteFile(Path("settings.txt"), "; our product\nProductName = Road Runner\nOldVersion = 1.0\n");
    WriteFile(Path("messages.txt"), "TitleWelcome = Hello from %s!\\nWelcome.\n");
    ASSERT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                  Q("stub") + " --settings " + Q("settings.txt") +
                  " --set NewVersion=2.0 --set Run=app.exe --messages " + Q("messages.txt")),
              0)
        << Err();
    EXPECT_EQ(Err(), "");  // no terminal: no progress bar, and nothing to warn about
    EXPECT_NE(Out().find("update.bin"), std::string::npos);
    const std::string installer = ReadFile(Path("update.bin"));
    const std::string stub = ReadFile(Path("stub"));
    EXPECT_EQ(installer.compare(0, stub.size(), stub), 0);
    EXPECT_NE(
        static_cast<unsigned>(fs::status(Path("update.bin")).permissions() & fs::perms::owner_exec),
        0u);

    ASSERT_EQ(Run("inspect --lists " + Q("update.bin")), 0) << Err();
    const std::string shown = Out();
    for (const char* expected :
         {"Road Runner", "app.exe", "UpdateCount   3", "Messages: 114 of 114 set", "update/app.exe",
          "patch: old 400000", "add/Bücher/Übersicht ñ.txt", "obsolete/inner",
          "update/became empty.txt", "add/was empty.txt"})
        EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;

    EXPECT_EQ(Shell("unzip -tq " + Q("update.bin")), 0) << Out() << Err();
    EXPECT_EQ(Shell("python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                    "assert z.testzip() is None; n = z.namelist(); "
                    "assert 'add/B\\u00fccher/\\u00dcbersicht \\u00f1.txt' in n, n; "
                    "assert all(i.create_system == 3 for i in z.infolist())\" " +
                    Q("update.bin")),
              0)
        << Err();

    const fs::path target = dir_.path() / "installed";
    test::CopyTree(dir_.path() / "old", target);
    EXPECT_EQ(test::SimulateInstall(Path("update.bin"), target), "");
    EXPECT_TRUE(test::ReadTree(target) == test::ReadTree(dir_.path() / "new"));
}

TEST_F(VendorToolTest, BuildFailuresGiveOneLineAndNoInstaller) {
    MakeFolders();
    WriteFile(Path("stub"), "stub");
    WriteFile(dir_.path() / "old/turns/inner.txt", "a folder that becomes a file");
    WriteFile(dir_.path() / "new/turns", "now a file");
    const std::string base = "build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") +
                             " --stub " + Q("stub") +
                             " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2";
    EXPECT_EQ(Run(base), 1);
    const std::string reason = Err();
    EXPECT_NE(reason.find("turns: is a folder in the old version"), std::string::npos) << reason;
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    EXPECT_FALSE(fs::exists(Path("update.bin")));
    fs::remove_all(dir_.path() / "old/turns");
    fs::remove(dir_.path() / "new/turns");
    WriteFile(dir_.path() / "new/new and empty.txt", "");

    EXPECT_EQ(Run(base + " --skip-empty --quiet"), 0) << Err();
    EXPECT_NE(Err().find("warning: left out: empty file new and empty.txt"), std::string::npos)
        << Err();
    fs::remove(Path("update.bin"));

    // The value of ProductName holds the key name Run, and Run's value the key
    // name ProductName: no order of the lines reads both back.
    EXPECT_EQ(Run(base + " --skip-empty --set ProductName=Runner --set Run=productname.exe"), 1);
    EXPECT_NE(Err().find("Runner"), std::string::npos) << Err();
    EXPECT_NE(Err().find("ProductName"), std::string::npos) << Err();
    EXPECT_FALSE(fs::exists(Path("update.bin")));

    EXPECT_EQ(Run(base + " --skip-empty --set Web=\"two\nlines\""), 1);
    EXPECT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                  Q("stub") + " --skip-empty"),
              1);
    EXPECT_NE(Err().find("ProductName"), std::string::npos) << Err();
    EXPECT_EQ(Run("build " + Q("old") + " " + Q("new") + " -o " + Q("u") + " --target mars"), 2);
}

TEST_F(VendorToolTest, TargetTakesTheStubFromBesideTheTool) {
    MakeFolders();
    // A copy of the tool in a folder laid out as dist/ is.
    fs::create_directories(dir_.path() / "dist");
    fs::copy_file(SELFPATCH_TOOL, dir_.path() / "dist/selfpatch");
    const std::string build = "\"" + Path("dist/selfpatch") + "\" build " + Q("old") + " " +
                              Q("new") + " -o " + Q("u.exe") +
                              " --set ProductName=Demo --set OldVersion=1 --set NewVersion=2";
    EXPECT_EQ(Shell(build + " --target win32"), 1);
    EXPECT_NE(Err().find("win32/selfpatch-stub.exe"), std::string::npos) << Err();
    WriteFile(dir_.path() / "dist/win32/selfpatch-stub.exe", "MZ stand-in for the Windows stub");
    ASSERT_EQ(Shell(build + " --target win32"), 0) << Err();
    EXPECT_EQ(ReadFile(Path("u.exe")).compare(0, 3, "MZ "), 0);
}

TEST_F(VendorToolTest, DiffAndApplyRoundTrips) {
    struct Case {
        const char* what;
        std::string old_data, new_data;
    };
    const std::string base = Noise(300000, 7);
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
        EXPECT_EQ(ReadFile(Path("patch.gz")).compare(0, 2, "\x1f\x8b"), 0);
        ASSERT_EQ(Run("diff --raw " + Q("old") + " " + Q("new") + " " + Q("patch.raw")), 0)
            << Err();
        EXPECT_EQ(ReadFile(Path("patch.raw")).compare(0, 8, "*TARNEL*"), 0);
        for (const char* patch : {"patch.gz", "patch.raw"}) {
            fs::remove(Path("result"));
            ASSERT_EQ(Run("apply " + Q("old") + " " + Q(patch) + " " + Q("result")), 0) << Err();
            EXPECT_TRUE(ReadFile(Path("result")) == c.new_data) << patch;
        }
        EXPECT_LE(ReadFile(Path("patch.gz")).size(),
                  ReadFile(Path("patch.raw")).size() * 101 / 100 + 64);
    }
    // The edited file's patch is a small part of it.
    WriteFile(Path("old"), base);
    WriteFile(Path("new"), Edited(base, 8));
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("patch.gz")), 0);
    EXPECT_LT(ReadFile(Path("patch.gz")).size(), 10000u);
}

TEST_F(VendorToolTest, ApplyRefusesDamagedCompressedPatches) {
    const std::string old_data = Noise(100000, 11);
    WriteFile(Path("old"), old_data);
    WriteFile(Path("new"), Edited(old_data, 12));
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("patch.gz")), 0) << Err();
    std::string patch = ReadFile(Path("patch.gz"));
    for (size_t at : {patch.size() / 2, patch.size() - 6, patch.size() - 2}) {
        std::string damaged = patch;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x21);
        WriteFile(Path("bad.gz"), damaged);
        EXPECT_EQ(Run("apply " + Q("old") + " " + Q("bad.gz") + " " + Q("result")), 1) << at;
        EXPECT_NE(Err().find("damaged"), std::string::npos) << Err();
        EXPECT_FALSE(fs::exists(Path("result")));
        EXPECT_FALSE(fs::exists(Path("result.selfpatch-partial")));
    }
    WriteFile(Path("short.gz"), patch.substr(0, 10));
    EXPECT_EQ(Run("apply " + Q("old") + " " + Q("short.gz") + " " + Q("result")), 1);
}

TEST_F(VendorToolTest, InspectFindsDamage) {
    MakeFolders();
    WriteFile(Path("stub"), "stub");
    ASSERT_EQ(
        Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
            Q("stub") + " --quiet --set ProductName=Demo --set OldVersion=1 --set NewVersion=2"),
        0)
        << Err();
    // A flipped byte inside the entries' data: some entry no longer reads back.
    std::string installer = ReadFile(Path("update.bin"));
    const size_t at = installer.find("update/app.exe") + 100;
    installer[at] = static_cast<char>(installer[at] ^ 0x40);
    WriteFile(Path("damaged.bin"), installer);
    EXPECT_EQ(Run("inspect " + Q("damaged.bin")), 1);
    EXPECT_NE(Err().find("cannot be read back"), std::string::npos) << Err();
    // No archive at all.
    EXPECT_EQ(Run("inspect " + Q("stub")), 1);
    // A readable entry under "update/" that is no patch.
    const std::string bad = test::MakeZip({{"install", "ProductName = X\r\n"},
                                           {"messages", "WindowTitle = %s\r\n"},
                                           {"update/app.exe", "this is not a patch at all"}},
                                          {"stub"});
    WriteFile(Path("bad header.bin"), bad);
    EXPECT_EQ(Run("inspect " + Q("bad header.bin")), 1);
    EXPECT_NE(Err().find("patch header is damaged"), std::string::npos) << Err();
}

TEST_F(VendorToolTest, ProgressBarOnlyOnATerminal) {
    WriteFile(Path("old"), Noise(3 << 20, 13));
    WriteFile(Path("new"), Edited(Noise(3 << 20, 13), 14));
    const std::string diff =
        "\"" SELFPATCH_TOOL "\" diff " + Q("old") + " " + Q("new") + " " + Q("p");
    // `script` gives the tool a terminal.
    ASSERT_EQ(Shell("script -qec '" + diff + "' /dev/null"), 0) << Err();
    EXPECT_NE(Out().find("%"), std::string::npos) << Out();
    ASSERT_EQ(Shell("script -qec '" + diff + " --quiet' /dev/null"), 0) << Err();
    EXPECT_EQ(Out().find("%"), std::string::npos) << Out();
    ASSERT_EQ(Run("diff " + Q("old") + " " + Q("new") + " " + Q("p")), 0);
    EXPECT_EQ(Err(), "");
}

TEST_F(VendorToolTest, HelpOnEveryCommand) {
    for (const char* command : {"--help", "build --help", "diff --help", "apply --help",
                                "inspect --help", "digest --help"}) {
        EXPECT_EQ(Run(command), 0) << command;
        EXPECT_NE(Out().find("usage: selfpatch"), std::string::npos) << command;
    }
    EXPECT_EQ(Run("build onlyone"), 2);
    EXPECT_EQ(Run("diff a b"), 2);
    EXPECT_EQ(Run("inspect"), 2);
}

}  // namespace
}  // namespace sp
