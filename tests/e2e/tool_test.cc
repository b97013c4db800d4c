// The vendor tool as its users run it: the real executable, real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/crypto_utils.h"
#include "platform/platform.h"
#include "support/patch_builder.h"
#include "support/temp_dir.h"

namespace sp {
namespace {

// The tool's path as this system names it (a Windows build under Wine reaches
// the build tree through drive Z:).
std::string ToolPath() {
    std::string path = SELFPATCH_TOOL;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
#endif
    return path;
}

class ToolTest : public ::testing::Test {
  protected:
    // Runs the tool with `args`; its standard output and error land in files.
    int Run(const std::string& args) {
        std::string command = "\"" + ToolPath() + "\" " + args + " >\"" + dir_.File("out") +
                              "\" 2>\"" + dir_.File("err") + "\"";
#ifdef _WIN32
        // cmd.exe drops the first and the last quote of a command line.
        command = "\"" + command + "\"";
#endif
        int status = std::system(command.c_str());
#ifndef _WIN32
        // The wait status: the exit code sits in the second byte.
        if (status != -1) status = (status >> 8) & 0xFF;
#endif
        return status;
    }
    // A file's text, with the CR that Windows puts before each LF of a console
    // program's output taken out.
    std::string Read(const std::string& name) {
        std::string text;
        platform::ReadWholeFile(dir_.File(name), &text);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }
    std::string Quoted(const std::string& name) {
        return "\"" + dir_.File(name) + "\"";
    }

    test::TempDir dir_;
};

TEST_F(ToolTest, DigestPrintsOneLinePerFile) {
    dir_.Write("abc.txt", "abc");
    ASSERT_EQ(Run("digest " + Quoted("abc.txt")), 0);
    EXPECT_EQ(Read("out"),
              "a9993e364706816aba3e25717850c26c9cd0d89d  " + dir_.File("abc.txt") + "\n");

    ASSERT_EQ(Run("digest --sha256 " + Quoted("abc.txt")), 0);
    EXPECT_EQ(Read("out").substr(0, 64),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(ToolTest, DigestReportsEachFailureAndGoesOn) {
    dir_.Write("abc.txt", "abc");
    dir_.Write("empty", "");
    EXPECT_EQ(Run("digest " + Quoted("missing") + " " + Quoted("empty") + " " + Quoted("abc.txt")),
              1);
    EXPECT_NE(Read("out").find("a9993e36"), std::string::npos);
    // An empty file is a file, with the digest of nothing.
    EXPECT_NE(Read("out").find("da39a3ee5e6b4b0d3255bfef95601890afd80709  " + dir_.File("empty")),
              std::string::npos)
        << Read("out");
    const std::string err = Read("err");
    // The system's reason, not only that the file could not be opened.
#ifdef _WIN32
    EXPECT_NE(err.find("missing: "), std::string::npos) << err;
#else
    EXPECT_NE(err.find("missing: No such file or directory"), std::string::npos) << err;
#endif
    EXPECT_EQ(err.find("empty"), std::string::npos) << err;
    EXPECT_EQ(Run("digest --md5 " + Quoted("abc.txt")), 2);
    EXPECT_EQ(Run("digest --sha1 --sha256 " + Quoted("abc.txt")), 2);
}

TEST_F(ToolTest, ApplyRebuildsAndChecksBothEnds) {
    const std::string old_data = "The quick brown fox jumps over the lazy dog.";
    const std::string new_data = "The quick brown cat jumps over the lazy dog!!";
    dir_.Write("old", old_data);
    dir_.Write("patch", test::ValidPatchFile(old_data, new_data));
    ASSERT_EQ(Run("apply " + Quoted("old") + " " + Quoted("patch") + " " + Quoted("new")), 0)
        << Read("err");
    EXPECT_EQ(Read("new"), new_data);
}

// NEW takes OLD's permission bits (a patched program stays a program), and NEW
// may be OLD itself: replaced in one step, nothing left beside it.
TEST_F(ToolTest, ApplyKeepsThePermissionBitsAndWorksInPlace) {
    const std::string old_data = "#!/bin/sh\necho the old version of a program\n";
    const std::string new_data = "#!/bin/sh\necho the new version of the program\n";
    const struct {
        const char* what;
        const char* output;
        uint32_t bits;  // of OLD (POSIX); the read-only attribute on Windows
    } kCases[] = {
#ifndef _WIN32
        {"a program, to a new file", "new", 0755},
        {"a program, in place", "old", 0750},
        {"read-only, in place", "old", 0444},
        {"private, over an existing file", "existing", 0600},
#else
        {"to a new file", "new", 0},
        {"in place", "old", 0},
        {"read-only, to a new file", "new", platform::kAttrReadOnly},
#endif
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        platform::AllowReplacing(dir_.File("old"));
        platform::RemoveFile(dir_.File("new"));
        dir_.Write("old", old_data);
        dir_.Write("existing", "an unrelated file");
        dir_.Write("patch", test::ValidPatchFile(old_data, new_data));
        ASSERT_TRUE(platform::SetPermissionBits(dir_.File("old"), c.bits));
        ASSERT_EQ(Run("apply " + Quoted("old") + " " + Quoted("patch") + " " + Quoted(c.output)), 0)
            << Read("err");
        EXPECT_EQ(Read(c.output), new_data);
        EXPECT_EQ(platform::PermissionBits(dir_.File(c.output)), c.bits);
        EXPECT_FALSE(
            platform::FileOrLinkExists(dir_.File(std::string(c.output) + ".selfpatch-partial")));
        platform::AllowReplacing(dir_.File(c.output));
        platform::SetPermissionBits(dir_.File(c.output), 0600);
    }
}

TEST_F(ToolTest, ApplyFailuresLeaveNoNewFile) {
    const std::string old_data = "old content";
    const std::string new_data = "new content";
    const std::string good = test::ValidPatchFile(old_data, new_data);
    std::string bad_result = good;
    bad_result[80] = bad_result[80] == 'a' ? 'b' : 'a';  // NewDigest no longer matches
    // A result of several MiB is written out while it is being made: its
    // temporary file is there before the digest is known, and goes all the same.
    const std::string large_old(3 << 20, 'o'), large_new = large_old + "and more";
    std::string bad_large = test::ValidPatchFile(large_old, large_new);
    bad_large[80] = bad_large[80] == 'a' ? 'b' : 'a';
    const struct {
        const char* what;
        std::string old_file;
        std::string patch;
        const char* message;
    } cases[] = {
        {"wrong old file", "other content", good, "not the version this patch applies to"},
        {"already new", new_data, good, "already the version this patch produces"},
        {"not a patch", old_data, "short", "is not a patch"},
        {"result digest wrong", old_data, bad_result, "does not have the expected SHA-1"},
        {"large result digest wrong", large_old, bad_large, "does not have the expected SHA-1"},
    };
    for (const auto& c : cases) {
        dir_.Write("old", c.old_file);
        dir_.Write("patch", c.patch);
        platform::RemoveFile(dir_.File("new"));
        EXPECT_EQ(Run("apply " + Quoted("old") + " " + Quoted("patch") + " " + Quoted("new")), 1)
            << c.what;
        EXPECT_NE(Read("err").find(c.message), std::string::npos) << c.what << ": " << Read("err");
        EXPECT_FALSE(platform::FileExists(dir_.File("new"))) << c.what;
        EXPECT_FALSE(platform::FileExists(dir_.File("new.selfpatch-partial"))) << c.what;
    }
    EXPECT_EQ(Run("apply " + Quoted("missing") + " " + Quoted("patch") + " " + Quoted("new")), 1);
    EXPECT_EQ(Run("apply onlyone"), 2);
}

// An input that cannot be read is named with the reason of the read that failed:
// the system's words, a folder, or a file too large for an installer.
TEST_F(ToolTest, UnreadableInputsSayWhy) {
    dir_.Write("a", "aaaa");
    std::filesystem::create_directory(dir_.File("folder"));
    std::filesystem::resize_file(dir_.Write("large", ""), 0x80000000u);  // sparse
    const struct {
        const char* input;
        const char* reason;  // empty: the system's own words (Windows' differ)
    } inputs[] = {
        {"missing", ""},
        {"folder", "Is a directory"},
        {"large", "2 GiB or more, larger than an installer takes"},
    };
    for (const auto& input : inputs) {
#ifdef _WIN32
        const std::string reason = input.reason;
#else
        const std::string reason = input.reason[0] ? input.reason : "No such file or directory";
#endif
        const std::string named = dir_.File(input.input) + ": " + reason;
        std::vector<std::string> commands = {
            "apply " + Quoted(input.input) + " " + Quoted("a") + " " + Quoted("n"),
            "apply " + Quoted("a") + " " + Quoted(input.input) + " " + Quoted("n")};
#ifndef _WIN32  // the Windows tool makes no patches
        commands.push_back("diff " + Quoted(input.input) + " " + Quoted("a") + " " + Quoted("p"));
        commands.push_back("diff " + Quoted("a") + " " + Quoted(input.input) + " " + Quoted("p"));
#endif
        for (const std::string& args : commands) {
            EXPECT_EQ(Run(args), 1) << args;
            EXPECT_NE(Read("err").find(named), std::string::npos) << args << ": " << Read("err");
        }
    }
}

TEST_F(ToolTest, HelpOnEveryCommand) {
    for (const char* command : {"--help", "digest --help", "apply --help"}) {
        EXPECT_EQ(Run(command), 0) << command;
        EXPECT_NE(Read("out").find("usage: selfpatch"), std::string::npos) << command;
    }
    EXPECT_EQ(Run("nonsense"), 2);
}

}  // namespace
}  // namespace sp
