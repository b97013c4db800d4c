// Every kind of thing an application folder holds, end to end: `selfpatch build`
// on two versions, the real Linux installer run silently on the old one. The
// folder must end exactly as the new version (links by their target text, empty
// files and folders, executable bits), or, after a failure in the last phase,
// exactly as it was; nothing outside it changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "support/folder_snapshot.h"
#include "support/temp_dir.h"

namespace sp {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Snapshot(const fs::path& root) {
    return test::FolderSnapshot(root, true);
}

class FolderKindsTest : public ::testing::Test {
  protected:
    fs::path At(const std::string& name) const { return dir_.path() / name; }
    void Write(const std::string& name, const std::string& content, unsigned mode = 0644) {
        fs::create_directories(At(name).parent_path());
        ASSERT_TRUE(platform::WriteWholeFile(At(name).string(), content));
        fs::permissions(At(name), static_cast<fs::perms>(mode));
    }
    void Link(const std::string& text, const std::string& name) {
        fs::create_directories(At(name).parent_path());
        fs::create_symlink(text, At(name));
    }
    // The installers' temporary folder is the test's own.
    int Shell(const std::string& command) {
        fs::create_directories(At("user-temp"));
        const int status = std::system(("TMPDIR=\"" + At("user-temp").string() + "\" " + command +
                                        " >\"" + At("out").string() + "\" 2>&1")
                                           .c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }
    std::string Output() const {
        std::string text;
        platform::ReadWholeFile(At("out").string(), &text);
        return text;
    }

    // Two versions with one of each kind.
    void MakeVersions() {
        const std::string outside = At("outside").string();
        Write("outside/secret.txt", "not the application's");
        for (const char* version : {"old", "new"}) {
            const std::string v = version;
            const bool is_new = v == "new";
            Write(v + "/bin/app", is_new ? "#!/bin/sh\necho 2\n" : "#!/bin/sh\necho 1\n", 0755);
            Write(v + "/lib/real/data.txt", "data");
            Link("real/data.txt", v + "/lib/same-link");
            Link(is_new ? "real/data.txt" : "real/old.txt", v + "/lib/changed-link");
            Link(outside + "/secret.txt", v + "/etc-link");  // unchanged, leads outside
            Write(v + "/lib/__init__.py", "");               // an empty file in both
        }
        Link("real", "new/lib/folder-link");
        Link("missing/target", "new/dangling-link");
        Link(outside, "new/outside-link");
        Link("real/data.txt", "old/lib/gone-link");
        Write("new/bin/tool.sh", "#!/bin/sh\necho tool\n", 0755);
        Write("new/plugins/empty-new.txt", "");
        fs::create_directories(At("new/plugins/empty-folder/inner"));
        Write("old/empty-gone.txt", "");
        fs::create_directories(At("old/gone-folder/empty"));
        Write("old/lib/becomes-link.txt", "a file in the old version");
        Link("real/data.txt", "new/lib/becomes-link.txt");
        Link("real/data.txt", "old/lib/becomes-file");
        Write("new/lib/becomes-file", "a file in the new version");
    }

    test::TempDir dir_;
};

TEST_F(FolderKindsTest, UpdateAndRollbackLeaveExactlyOneVersion) {
    MakeVersions();
    const fs::path target = At("installed");
    const std::string installer = At("update").string();
    ASSERT_EQ(
        Shell(std::string("\"") + SELFPATCH_TOOL + "\" build \"" + At("old").string() + "\" \"" +
              At("new").string() + "\" -o \"" + installer + "\" --stub \"" + SELFPATCH_STUB +
              "\" --quiet --set ProductName=Kinds --set OldVersion=1 --set NewVersion=2 "
              "--set Silent=2 --set FixedPath=\"" +
              target.string() + "\""),
        0)
        << Output();

    const struct {
        const char* what;
        bool fails_last;  // a user's file keeps a folder that the update removes
    } cases[] = {{"update", false}, {"rollback after a failure in the last phase", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target);
        ASSERT_EQ(Shell("cp -a \"" + At("old").string() + "\" \"" + target.string() + "\""), 0);
        if (c.fails_last) Write("installed/gone-folder/user.txt", "the user's own file");
        const auto before = Snapshot(target);
        const auto outside = Snapshot(At("outside"));

        const int code = Shell("\"" + installer + "\" </dev/null");
        fs::remove(target / "patch.log");

        EXPECT_EQ(Snapshot(At("outside")), outside);
        if (c.fails_last) {
            EXPECT_EQ(code, 1) << Output();
            EXPECT_EQ(Snapshot(target), before);
        } else {
            EXPECT_EQ(code, 0) << Output();
            EXPECT_EQ(Snapshot(target), Snapshot(At("new")));
            EXPECT_EQ(Shell("diff -r --no-dereference \"" + At("new").string() + "\" \"" +
                            target.string() + "\""),
                      0)
                << Output();
        }
    }
}

}  // namespace
}  // namespace sp
