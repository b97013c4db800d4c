// `selfpatch verify`: the dry run of an installer against installed folders, as
// the engine would run it, with nothing changed on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace sp {
namespace {

namespace fs = std::filesystem;

class VerifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The two app.bin files differ only where i % 977 == 0. That is offsets 0, 977, …, 59597,
        // so 62 bytes out of 60000. The test expects this small difference to show up as a patch.
        Write("old/app.bin", Bytes(60000, 1));
        Write("new/app.bin", Bytes(60000, 2));
        Write("old/lib/data.txt", "first version of the data\n");
        Write("new/lib/data.txt", "second version of the data\n");
        Write("old/obsolete.txt", "going");
        Write("new/added.txt", "coming");
        Write("stub",
              "\x7f"
              "ELF stand-in for the installer stub");
        // The build runs with --quiet, so the err file normally carries only a failure message. It
        // is printed if the build does not exit with 0, and every test depends on update.bin
        // existing.
        ASSERT_EQ(
            Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                Q("stub") + " --set ProductName=Zed --set OldVersion=1 --set NewVersion=2 --quiet"),
            0)
            << Read("err");
    }

    // Each byte is i * 31, truncated to char. The version is added only at every 977th offset. At
    // offset 0 this gives byte 1 for the old version and byte 2 for the new one.
    static std::string Bytes(size_t size, int version) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>(i * 31 + (i % 977 == 0 ? version : 0));
        return s;
    }
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
    // Paths are wrapped in double quotes before they reach the shell, so a temporary folder whose
    // path contains spaces still works.
    std::string Q(const std::string& name) const { return "\"" + Path(name) + "\""; }
    void Write(const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(Path(name)).parent_path());
        ASSERT_TRUE(platform::WriteWholeFile(Path(name), content));
    }
    std::string Read(const std::string& name) const {
        std::string text;
        platform::ReadWholeFile(Path(name), &text);
        return text;
    }
    int Run(const std::string& args) {
        const std::string command =
            std::string("\"") + SELFPATCH_TOOL + "\" " + args + " >" + Q("out") + " 2>" + Q("err");
        const int status = std::system(command.c_str());
        // std::system returns a wait status. The exit code sits in bits 8 to 15, as WEXITSTATUS
        // reads it. A result of -1 means the shell could not be started.
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    // Every file of a folder with its content, to prove that nothing changed.
    std::map<std::string, std::string> Snapshot(const std::string& folder) const {
        std::map<std::string, std::string> files;
        // Keys are relative to the snapshotted folder, so two folders can be compared. Read,
        // though, takes names relative to the temporary folder. Folders get a marker so an added
        // or removed empty folder also changes the map.
        for (auto& e : fs::recursive_directory_iterator(Path(folder)))
            files[fs::relative(e.path(), Path(folder)).string()] =
                e.is_directory() ? "<folder>" : Read(fs::relative(e.path(), dir_.path()).string());
        return files;
    }

    test::TempDir dir_;
};

TEST_F(VerifyTest, TheOldVersionWouldBeUpdated) {
    // The installed folder is a copy, so the old folder used by the build stays as it was.
    fs::copy(Path("old"), Path("installed"), fs::copy_options::recursive);
    const auto before = Snapshot("installed");
    EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("installed")), 0) << Read("out");
    const std::string out = Read("out");
    EXPECT_NE(out.find("version  the old version is installed"), std::string::npos) << out;
    EXPECT_NE(out.find("patch    app.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("add      added.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("delete   obsolete.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("verify: the update would succeed"), std::string::npos) << out;
    // verify must leave every file and folder exactly as it found it.
    EXPECT_EQ(Snapshot("installed"), before);
}

TEST_F(VerifyTest, FoldersTheUpdateWouldFailOn) {
    const struct {
        const char* what;
        const char* file;
        const char* content;  // nullptr: removed
        const char* line;
    } cases[] = {
        {"a changed file", "app.bin", "changed by the user", "app.bin: FAILED, the installed file"},
        {"a missing file", "app.bin", nullptr, "app.bin: FAILED, the file is missing"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of old, so the change made by the previous case does
        // not carry over.
        fs::remove_all(Path("installed"));
        fs::copy(Path("old"), Path("installed"), fs::copy_options::recursive);
        if (c.content)
            Write(std::string("installed/") + c.file, c.content);
        else
            fs::remove(Path(std::string("installed/") + c.file));
        const auto before = Snapshot("installed");
        // Exit code 1 means the update would fail. A changed or a missing file both make the
        // installed version unknown, and the failing file is also named.
        EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("installed")), 1) << c.what;
        const std::string out = Read("out");
        EXPECT_NE(out.find("the installed version is unknown"), std::string::npos) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("verify: the update would fail"), std::string::npos) << out;
        // Even a failing check must leave the folder unchanged.
        EXPECT_EQ(Snapshot("installed"), before) << c.what;
    }
}

TEST_F(VerifyTest, TheNewVersionNeedsNothing) {
    // The folder the new version was built from already matches the update, so it is passed
    // directly as the installed folder.
    EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("new")), 0);
    EXPECT_NE(Read("out").find("the new version is already installed: nothing to do"),
              std::string::npos)
        << Read("out");
}

TEST_F(VerifyTest, BadArguments) {
    const struct {
        std::string args;
        int code;
        std::string message;
    } cases[] = {
        {Q("stub") + " " + Q("old"), 1, "carries no package"},
        {Q("missing") + " " + Q("old"), 1, Path("missing") + ": No such file or directory"},
        {Q("update.bin") + " " + Q("missing"), 1, Path("missing") + ": No such file or directory"},
        {Q("update.bin") + " " + Q("stub"), 1, Path("stub") + ": Not a directory"},
        {Q("update.bin"), 2, "give the installer and the installed folder"},
        {"--quiet --quiet " + Q("update.bin") + " " + Q("old"), 2, "given twice"},
        {"--json " + Q("update.bin") + " " + Q("old"), 2, "unknown option '--json'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run("verify " + c.args), c.code) << c.args;
        EXPECT_NE(Read("err").find(c.message), std::string::npos) << c.args << "\n" << Read("err");
    }
    // --help needs no operands and exits with 0.
    EXPECT_EQ(Run("verify --help"), 0);
}

// --quiet prints only the problems: nothing when the update would succeed.
// --records gives one tab-separated record a line, each kind with fixed fields.
TEST_F(VerifyTest, QuietAndRecords) {
    fs::copy(Path("old"), Path("installed"), fs::copy_options::recursive);
    EXPECT_EQ(Run("verify --quiet " + Q("update.bin") + " " + Q("installed")), 0);
    EXPECT_EQ(Read("out"), "");
    // With -q, the short form, nothing is printed even when --records is given, as long as there
    // are no problems.
    EXPECT_EQ(Run("verify -q --records " + Q("update.bin") + " " + Q("installed")), 0);
    EXPECT_EQ(Read("out"), "");

    EXPECT_EQ(Run("verify --records " + Q("update.bin") + " " + Q("installed")), 0);
    // The target record carries the product, the old and new version and the folder. Item records
    // end with an empty last field. lib/data.txt is carried whole and replaces the installed file,
    // whereas app.bin is patched. The result record ends with 0.
    EXPECT_EQ(Read("out"), "target\tZed\t1\t2\t" + Path("installed") +
                               "\n"
                               "version\told-installed\tchecked\n"
                               "patch\tapp.bin\tok\t\n"
                               "add\tlib/data.txt\treplaces\t\n"
                               "add\tadded.txt\tnew\t\n"
                               "delete\tobsolete.txt\tpresent\t\n"
                               "result\twould-succeed\t0\n");

    Write("installed/app.bin", "changed by the user");
    EXPECT_EQ(Run("verify --quiet " + Q("update.bin") + " " + Q("installed")), 1);
    const std::string quiet = Read("out");
    EXPECT_EQ(quiet.find("version  FAILED, the installed version is unknown"), 0u) << quiet;
    EXPECT_NE(quiet.find("patch    app.bin: FAILED, "), std::string::npos) << quiet;
    // Exactly two lines are expected: the unknown version and the failing patch. Entries that
    // would succeed, and the target and result lines, are left out.
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), '\n'), 2) << quiet;

    EXPECT_EQ(Run("verify --records --quiet " + Q("update.bin") + " " + Q("installed")), 1);
    const std::string records = Read("out");
    // The first line is the version record, so with --quiet the target record is dropped as well.
    EXPECT_EQ(records.find("version\tunknown\tchecked\n"
                           "patch\tapp.bin\tfailed\t"),
              0u)
        << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 2) << records;
}

}  // namespace
}  // namespace sp
