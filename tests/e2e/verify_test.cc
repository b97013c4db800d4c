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
        Write("old/app.bin", Bytes(60000, 1));
        Write("new/app.bin", Bytes(60000, 2));
        Write("old/lib/data.txt", "first version of the data\n");
        Write("new/lib/data.txt", "second version of the data\n");
        Write("old/obsolete.txt", "going");
        Write("new/added.txt", "coming");
        Write("stub", "a stand-in for the installer stub");
        ASSERT_EQ(
            Run("build " + Q("old") + " " + Q("new") + " -o " + Q("update.bin") + " --stub " +
                Q("stub") + " --set ProductName=Zed --set OldVersion=1 --set NewVersion=2 --quiet"),
            0)
            << Read("err");
    }

    static std::string Bytes(size_t size, int version) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i)
            s[i] = static_cast<char>(i * 31 + (i % 977 == 0 ? version : 0));
        return s;
    }
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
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
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    // Every file of a folder with its content, to prove that nothing changed.
    std::map<std::string, std::string> Snapshot(const std::string& folder) const {
        std::map<std::string, std::string> files;
        for (auto& e : fs::recursive_directory_iterator(Path(folder)))
            files[fs::relative(e.path(), Path(folder)).string()] =
                e.is_directory() ? "<folder>" : Read(fs::relative(e.path(), dir_.path()).string());
        return files;
    }

    test::TempDir dir_;
};

TEST_F(VerifyTest, TheOldVersionWouldBeUpdated) {
    fs::copy(Path("old"), Path("installed"), fs::copy_options::recursive);
    const auto before = Snapshot("installed");
    EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("installed")), 0) << Read("out");
    const std::string out = Read("out");
    EXPECT_NE(out.find("version  the old version is installed"), std::string::npos) << out;
    EXPECT_NE(out.find("patch    app.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("add      added.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("delete   obsolete.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("verify: the update would succeed"), std::string::npos) << out;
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
        fs::remove_all(Path("installed"));
        fs::copy(Path("old"), Path("installed"), fs::copy_options::recursive);
        if (c.content)
            Write(std::string("installed/") + c.file, c.content);
        else
            fs::remove(Path(std::string("installed/") + c.file));
        const auto before = Snapshot("installed");
        EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("installed")), 1) << c.what;
        const std::string out = Read("out");
        EXPECT_NE(out.find("the installed version is unknown"), std::string::npos) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("verify: the update would fail"), std::string::npos) << out;
        EXPECT_EQ(Snapshot("installed"), before) << c.what;
    }
}

TEST_F(VerifyTest, TheNewVersionNeedsNothing) {
    EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("new")), 0);
    EXPECT_NE(Read("out").find("the new version is already installed: nothing to do"),
              std::string::npos)
        << Read("out");
}

TEST_F(VerifyTest, BadArguments) {
    EXPECT_EQ(Run("verify " + Q("stub") + " " + Q("old")), 1);
    EXPECT_NE(Read("err").find("carries no package"), std::string::npos) << Read("err");
    EXPECT_EQ(Run("verify " + Q("update.bin") + " " + Q("missing")), 1);
    EXPECT_EQ(Run("verify " + Q("update.bin")), 2);
    EXPECT_EQ(Run("verify --help"), 0);
}

}  // namespace
}  // namespace sp
