// Links in the target folder: a run never reads or writes through a link that
// leads out of the folder. Its item fails as an unsafe path (the run is then
// rolled back), and whatever lies outside stays as it was; a link that stays
// inside may be followed, and a hard link keeps its other names' content.
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>

#include "engine/run.h"
#include "support/engine_fixture.h"
#include "support/folder_snapshot.h"

namespace sp {
namespace {

namespace fs = std::filesystem;

// In a table of what a folder holds: the name is not there.
constexpr char kNone[] = "<none>";

class LinksTest : public test::EngineTest {
  protected:
    const fs::path outside_ = dir_.path() / "outside";
};

TEST_F(LinksTest, NoOperationGoesThroughALinkThatLeadsOutOfTheFolder) {
    enum Outcome { kRefused, kUpdated };
    const struct {
        const char* what;
        std::function<void()> package;  // adds entries beyond a.txt's patch
        // The links in the target folder, named relative to it (target text as
        // given), and the hard links (to a file outside, by its name there).
        std::vector<std::pair<std::string, std::string>> symlinks;
        std::vector<std::pair<std::string, std::string>> hard_links;
        Outcome outcome;
        std::map<std::string, std::string> after;  // files of the target after an update
        // The start of the log line of the item refused as leading outside.
        const char* refused_line = nullptr;
    } cases[] = {
        {"folder link, patch",
         [this] { Patch("data/x.txt", "outside x", "new x"); },
         {{"data", "OUT/elsewhere"}},
         {},
         kRefused,
         {},
         "backing up data/x.txt"},
        {"folder link, add",
         [this] { Add("data/new.txt", "planted"); },
         {{"data", "OUT/elsewhere"}},
         {},
         kRefused,
         {},
         "adding data/new.txt"},
        {"folder link, add below a new folder",
         [this] { Add("data/deeper/new.txt", "planted"); },
         {{"data", "OUT/elsewhere"}},
         {},
         kRefused,
         {},
         "adding data/deeper/new.txt"},
        {"folder link, delete",
         [this] { List("delete.files", {"data/x.txt"}); },
         {{"data", "OUT/elsewhere"}},
         {},
         kRefused,
         {},
         "backing up data/x.txt"},
        {"folder link, delete folder",
         [this] { List("delete.dirs", {"data/sub"}); },
         {{"data", "OUT/elsewhere"}},
         {},
         kRefused,
         {},
         "removing data/sub"},
        {"file link, patch",
         [this] { Patch("config.txt", "outside secret", "new"); },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kRefused,
         {},
         "backing up config.txt"},
        // A link that a file replaces, or that goes, is taken as the link itself.
        {"file link, add over it",
         [this] { Add("config.txt", "replacement"); },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kUpdated,
         {{"a.txt", "new a"}, {"config.txt", "replacement"}}},
        {"file link, add over it, then rollback",
         [this] {
             Add("config.txt", "replacement");
             List("delete.dirs", {"real"});  // not empty: its removal fails last
         },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kRefused,
         {}},
        {"file link, delete",
         [this] { List("delete.files", {"config.txt"}); },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kUpdated,
         {{"a.txt", "new a"}, {"config.txt", kNone}}},
        {"file link, delete, then rollback",
         [this] {
             List("delete.files", {"config.txt"});
             List("delete.dirs", {"real"});
         },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kRefused,
         {}},
        {"file link, version check",
         [this] { List("old.files", {DigestLine("outside secret", "config.txt")}); },
         {{"config.txt", "OUT/secret.txt"}},
         {},
         kRefused,
         {},
         "checking config.txt"},
        {"a version list line that climbs out",
         [this] { List("old.files", {DigestLine("outside secret", "../outside/secret.txt")}); },
         {},
         {},
         kRefused,
         {},
         "checking ../outside/secret.txt"},
        // An added file takes the name of a link that leads nowhere: the link
        // goes, and nothing is created where it pointed.
        {"dangling link, add over it",
         [this] { Add("new.txt", "added"); },
         {{"new.txt", "OUT/nothing.txt"}},
         {},
         kUpdated,
         {{"a.txt", "new a"}, {"new.txt", "added"}}},
        {"link inside the folder, patch through it",
         [this] { Patch("alias/x.txt", "inside x", "new inside x"); },
         {{"alias", "real"}},
         {},
         kUpdated,
         {{"a.txt", "new a"}, {"alias", "-> real"}, {"real/x.txt", "new inside x"}}},
        // A second name of an outside file is replaced by a new file; the
        // outside name keeps the old content, after an update and a rollback.
        {"hard link, patch",
         [this] { Patch("h.txt", "shared", "new h"); },
         {},
         {{"h.txt", "h.txt"}},
         kUpdated,
         {{"a.txt", "new a"}, {"h.txt", "new h"}}},
        {"hard link, patch then rollback",
         [this] {
             Patch("h.txt", "shared", "new h");
             entries_.push_back({"update/z.txt", "damaged"});
         },
         {},
         {{"h.txt", "h.txt"}},
         kRefused,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetTarget();
        fs::remove_all(outside_);
        fs::create_directories(outside_ / "elsewhere" / "sub");
        ASSERT_TRUE(
            platform::WriteWholeFile((outside_ / "elsewhere" / "x.txt").string(), "outside x"));
        ASSERT_TRUE(platform::WriteWholeFile((outside_ / "secret.txt").string(), "outside secret"));
        ASSERT_TRUE(platform::WriteWholeFile((outside_ / "h.txt").string(), "shared"));
        Install("a.txt", "old a");
        Install("z.txt", "old z");
        Install("real/x.txt", "inside x");
        bool made = true;
        for (const auto& [name, to] : c.symlinks) {
            std::string text = to;
            if (text.rfind("OUT/", 0) == 0) text = (outside_ / text.substr(4)).string();
            std::error_code ec;
            if (text.find('/') == std::string::npos && fs::is_directory(target_ / text))
                fs::create_directory_symlink(text, At(name), ec);
            else
                fs::create_symlink(text, At(name), ec);
            made = made && !ec;
        }
        for (const auto& [name, to] : c.hard_links) {
            std::error_code ec;
            fs::create_hard_link(outside_ / to, At(name), ec);
            made = made && !ec;
        }
        if (!made) {
            // Wine cannot make every kind of link; the check of reparse points is
            // tested where links can be made.
            std::printf("[ SKIPPED  ] %s: this system cannot make the link here\n", c.what);
            continue;
        }
        entries_.clear();
        Patch("a.txt", "old a", "new a");
        c.package();
        Open();
        s_.SilentMode = 2;
        s_.SmartVersionCheck = true;
        const auto target_before = test::FolderSnapshot(target_);
        const auto outside_before = test::FolderSnapshot(outside_);

        const size_t log_start = view_.log.size();
        const RunOutcome outcome = FinishRun(session_, RunUpdate(session_));
        const std::string log = view_.log.substr(log_start);

        EXPECT_EQ(test::FolderSnapshot(outside_), outside_before);
        auto target_after = test::FolderSnapshot(target_);
        if (c.outcome == kRefused) {
            EXPECT_EQ(outcome, RunOutcome::kStopped);
            EXPECT_EQ(target_after, target_before);
        } else {
            EXPECT_EQ(outcome, RunOutcome::kCompleted) << view_.log;
            for (const auto& [name, content] : c.after) {
                if (content == kNone) {
                    EXPECT_EQ(target_after.count(name), 0u) << name;
                } else {
                    EXPECT_EQ(target_after[name], content) << name;
                }
            }
        }
        if (c.outcome == kRefused && c.hard_links.empty()) {
            EXPECT_NE(view_.log.find("FAILED"), std::string::npos) << view_.log;
        }
        if (c.refused_line != nullptr) {
            // Its own cause, not damaged update data.
            const size_t line = view_.log.find(std::string("\n") + c.refused_line);
            ASSERT_NE(line, std::string::npos) << view_.log;
            const std::string text =
                view_.log.substr(line + 1, view_.log.find('\n', line + 1) - line);
            EXPECT_NE(text.find("... FAILED, The name of this file, or a link on its way, leads "
                                "outside the application's folder."),
                      std::string::npos)
                << text;
        }
    }
}

// The check itself, at the platform layer: a path is judged with every link on
// its way resolved; what does not exist yet, by its nearest existing folder.
TEST_F(LinksTest, ResolvesInsideJudgesTheResolvedPath) {
    fs::create_directories(target_ / "real" / "sub");
    fs::create_directories(outside_);
    fs::create_directories(dir_.path() / "app2");  // a sibling whose name starts alike
    std::error_code ec;
    fs::create_directory_symlink(outside_, target_ / "out", ec);
    const bool links = !ec;
    if (links) {
        fs::create_directory_symlink("real", target_ / "in", ec);
        fs::create_symlink(outside_ / "none.txt", target_ / "dangling.txt", ec);
    }
    const std::string root = target_.string();
    const struct {
        std::string path;
        bool inside;
        bool needs_links;
    } cases[] = {
        {root, true, false},
        {At("real/sub/file.txt"), true, false},
        {At("not/there/yet.txt"), true, false},
        {(dir_.path() / "app2" / "x.txt").string(), false, false},
        {(dir_.path() / "x.txt").string(), false, false},
        {At("out"), false, true},
        {At("out/new/file.txt"), false, true},
        {At("in/sub/file.txt"), true, true},
        {At("dangling.txt"), true, true},
    };
    // The same answers whether or not a run holds the folder (while one does,
    // resolved folders are remembered), and asked twice.
    platform::FolderLock lock;
    for (int held = 0; held < 2; ++held) {
        if (held == 1) {
            ASSERT_TRUE(platform::LockFolder(root, &lock));
        }
        for (int again = 0; again < 2; ++again)
            for (const auto& c : cases) {
                if (c.needs_links && !links) continue;
                EXPECT_EQ(platform::ResolvesInside(root, c.path), c.inside)
                    << c.path << (held ? " (folder locked)" : "");
            }
    }
    if (!links) std::printf("[ SKIPPED  ] the rows with links: this system cannot make them\n");
}

// While a run holds the folder, the folders it has resolved are remembered; its
// own changes that could make one lead elsewhere must be seen at once.
TEST_F(LinksTest, ARememberedFolderIsJudgedAgainAfterTheRunChangesIt) {
    fs::create_directories(target_ / "real" / "sub");
    fs::create_directories(outside_ / "sub");
    ASSERT_TRUE(platform::WriteWholeFile(At("real/sub/file.txt"), "inside"));
    ASSERT_TRUE(platform::WriteWholeFile((outside_ / "sub" / "file.txt").string(), "outside"));
    std::error_code ec;
    fs::create_directory_symlink("real", target_ / "in", ec);
    if (ec) {
        std::printf("[ SKIPPED  ] this system cannot make symbolic links\n");
        return;
    }
    const std::string root = target_.string();
    const std::string file = At("in/sub/file.txt");
    const std::string folder = At("in/sub");
    platform::FolderLock lock;
    ASSERT_TRUE(platform::LockFolder(root, &lock));
    const struct {
        const char* change;
        std::function<bool()> make_it_lead_out;
    } cases[] = {
        {"the link removed and made again",
         [&] {
             return platform::RemoveFile(At("in")) &&
                    platform::CreateLink(outside_.string(), At("in"));
         }},
        {"another link renamed over it",
         [&] {
             return platform::CreateLink(outside_.string(), At("in.wz-new")) &&
                    platform::RenameOver(At("in.wz-new"), At("in"));
         }},
    };
    for (const auto& c : cases) {
        fs::remove(target_ / "in");
        fs::create_directory_symlink("real", target_ / "in");
        ASSERT_TRUE(platform::ResolvesInside(root, file)) << c.change;
        ASSERT_TRUE(platform::ResolvesInside(root, folder)) << c.change;
        ASSERT_TRUE(c.make_it_lead_out()) << c.change;
        EXPECT_FALSE(platform::ResolvesInside(root, file)) << c.change;
        EXPECT_FALSE(platform::ResolvesInside(root, folder)) << c.change;
    }
    // A folder of the run's own removed, and a link to outside made in its place.
    ASSERT_TRUE(platform::ResolvesInside(root, At("real/sub/file.txt")));
    ASSERT_TRUE(platform::RemoveFile(At("real/sub/file.txt")));
    ASSERT_TRUE(platform::RemoveEmptyFolder(At("real/sub")));
    ASSERT_TRUE(platform::CreateLink((outside_ / "sub").string(), At("real/sub")));
    EXPECT_FALSE(platform::ResolvesInside(root, At("real/sub/file.txt")));
}

}  // namespace
}  // namespace sp
