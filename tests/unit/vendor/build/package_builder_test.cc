// Building installers from generated folder pairs, reading them back with the
// installer's reader, and installing them the way the update run does.
#include "build/package_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "build/package_reader.h"
#include "build/package_writer.h"
#include "support/temp_dir.h"
#include "texts/key_value.h"
#include "texts/lang.h"
#include "unit/vendor/install_simulation.h"

namespace sp::vendor {
namespace {

namespace fs = std::filesystem;
using test::ReadTree;
using test::WriteFile;

// Makes size bytes that depend only on seed. Compressible bytes are drawn from twelve characters;
// the others are the low byte of each random number, which deflate cannot shrink.
std::string Bytes(size_t size, uint32_t seed, bool compressible) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(compressible ? "abcdefghij \n"[random() % 12] : random());
    return s;
}

// Makes a close relative of s: flips bits in bytes at random steps of 1 to 5000, then inserts a
// fixed phrase at the middle. A patch against the original therefore stays small.
std::string Changed(std::string s, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < s.size(); i += 1 + random() % 5000)
        s[i] = static_cast<char>(s[i] ^ 0x5a);
    s.insert(s.size() / 2, "inserted in the middle");
    return s;
}

// Each test gets a temporary folder holding old/ and new/ trees, a stub file that starts with the
// ELF magic, and the output path update.bin. options_ points at all of them and carries three
// settings.
class BuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = dir_.path() / "old";
        new_ = dir_.path() / "new";
        fs::create_directories(old_);
        fs::create_directories(new_);
        // The build needs a readable stub, and its leading bytes reappear at the start of the
        // installer.
        WriteFile(dir_.path() / "stub",
                  "\x7f"
                  "ELF stand-in for the stub program");
        options_.old_dir = old_.string();
        options_.new_dir = new_.string();
        options_.output = (dir_.path() / "update.bin").string();
        options_.stub = (dir_.path() / "stub").string();
        options_.settings = {{"ProductName", "Demo"}, {"OldVersion", "1.0"}, {"NewVersion", "2.0"}};
    }
    // Writes the same content into both trees, giving a file the build sees as unchanged.
    void Both(const std::string& path, const std::string& content) {
        WriteFile(old_ / path, content);
        WriteFile(new_ / path, content);
    }
    // Builds with the fixture's options, filling summary_ on success and error on failure.
    bool Build(std::string* error) { return BuildInstaller(options_, &summary_, error, nullptr); }
    // Installs the built package over a copy of the old folder and compares with the new one.
    void ExpectInstallGivesNewFolder() {
        const fs::path target = dir_.path() / "installed";
        test::CopyTree(old_, target);
        // SimulateInstall returns an empty string when it succeeds; otherwise its message shows in
        // the failure.
        EXPECT_EQ(test::SimulateInstall(options_.output, target), "");
        EXPECT_TRUE(ReadTree(target) == ReadTree(new_));
    }

    test::TempDir dir_;
    fs::path old_, new_;
    BuildOptions options_;
    BuildSummary summary_;
};

// Mixes every kind of change in one build: patched, rewritten, emptied and filled files, removed
// files and nested folders, mode changes, non-ASCII names and a deep path.
TEST_F(BuilderTest, RoundTripOfAFolderPair) {
    Both("same.txt", "unchanged");
    WriteFile(old_ / "text/readme.txt", "Version 1 of the read-me.\n");
    WriteFile(new_ / "text/readme.txt", "Version 2 of the read-me, longer.\n");
    // 2 << 20 is 2,097,152 bytes of noise, changed in scattered places for the new tree.
    const std::string app = Bytes(2 << 20, 1, false);
    WriteFile(old_ / "bin/app.bin", app);
    WriteFile(new_ / "bin/app.bin", Changed(app, 2));
    const std::string lib = Bytes(300000, 3, false);
    WriteFile(old_ / "bin/lib.so", lib);
    WriteFile(new_ / "bin/lib.so", Changed(lib, 4));
    // Besides its changed content, the new lib.so is readable by everyone and writable by nobody.
    fs::permissions(new_ / "bin/lib.so",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Both("tools/run.sh", "#!/bin/sh\necho run\n");
    // run.sh keeps its content; only the mode on the new side differs.
    fs::permissions(new_ / "tools/run.sh",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    WriteFile(old_ / "empty_to_full.txt", "");
    WriteFile(new_ / "empty_to_full.txt", "now with content");
    WriteFile(old_ / "full_to_empty.txt", Bytes(5000, 5, true));
    WriteFile(new_ / "full_to_empty.txt", "");
    Both("empty_same.txt", "");
    WriteFile(old_ / "empty_removed.txt", "");
    WriteFile(old_ / "gone/deep/er/a.txt", "old only");
    WriteFile(old_ / "gone/b.txt", "old only too");
    WriteFile(new_ / "name with spaces \xc3\xbc \xc3\xb1.txt", "new, with spaces and letters");
    WriteFile(old_ / "Ordner \xc3\x84/Datei \xc3\xb6.txt", Bytes(20000, 6, true));
    WriteFile(new_ / "Ordner \xc3\x84/Datei \xc3\xb6.txt", Changed(Bytes(20000, 6, true), 7));
    WriteFile(new_ / "deep/1/2/3/4/5/6/7/8/9/10/file.txt", "deep");
    WriteFile(new_ / "new/readonly.txt", "read-only, new");
    fs::permissions(new_ / "new/readonly.txt", fs::perms::owner_read);
    WriteFile(new_ / "new/tool", Bytes(70000, 8, false));
    fs::permissions(new_ / "new/tool", fs::perms::owner_all);

    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    // At least app.bin, lib.so and the file under "Ordner" are changed in place; readme.txt makes
    // a fourth candidate.
    EXPECT_GE(summary_.patched, 3);
    EXPECT_EQ(summary_.deleted_files, 3);  // empty_removed.txt, gone/b.txt, gone/deep/er/a.txt
    // The removed folders are gone, gone/deep and gone/deep/er, the same three checked in
    // delete_dirs below.
    EXPECT_EQ(summary_.deleted_folders, 3);

    PackageReport report;
    ASSERT_TRUE(ReadPackage(options_.output, &report));
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.update_count, summary_.patched);
    EXPECT_EQ(report.add_count, summary_.replaced + summary_.added);
    // Removed folders are listed with '/' and each parent before its children.
    EXPECT_EQ(report.delete_dirs, (StringList{"gone", "gone/deep", "gone/deep/er"}));
    // Empty files are never listed by digest; every listed line is 40 hex digits, a blank, a path.
    const auto listed = [](const StringList& list, const std::string& path) {
        for (const std::string& line : list)
            if (line.size() > 41 && line.substr(41) == path) return true;
        return false;
    };
    // full_to_empty.txt is digested on the old side only, since its new copy is empty;
    // empty_to_full.txt is the reverse, and removed or unchanged empty files appear in neither
    // list.
    EXPECT_TRUE(listed(report.old_files, "full_to_empty.txt"));
    EXPECT_FALSE(listed(report.new_files, "full_to_empty.txt"));
    EXPECT_FALSE(listed(report.old_files, "empty_to_full.txt"));
    EXPECT_TRUE(listed(report.new_files, "empty_to_full.txt"));
    EXPECT_FALSE(listed(report.old_files, "empty_removed.txt"));
    EXPECT_TRUE(listed(report.old_files, "gone/deep/er/a.txt"));
    EXPECT_FALSE(listed(report.old_files, "same.txt"));
    for (const auto* list : {&report.old_files, &report.new_files})
        for (const std::string& line : *list) {
            EXPECT_EQ(line[40], ' ');
            EXPECT_EQ(line.find_first_not_of("0123456789abcdef"), 40u) << line;
        }
    EXPECT_EQ(ReadKeyValue(report.install, "productname"), "Demo");
    bool saw_empty_patch = false;
    for (const EntryReport& entry : report.entries) {
        EXPECT_TRUE(entry.readable) << entry.info.name;
        // The high byte of version made by is 3, the Unix host number in the ZIP format; with it,
        // the high 16 bits of the external attributes carry the Unix mode.
        EXPECT_EQ(entry.info.version_made_by >> 8, 3) << entry.info.name;
        const uint32_t mode = entry.info.external_attributes >> 16;
        // The low byte holds DOS attributes: 0x20 (archive) when any write bit of the mode is set,
        // else 0x01 (read-only). For readonly.txt, mode 0100400 has no write bit, so it gets 0x01.
        EXPECT_EQ(entry.info.external_attributes & 0xFF, (mode & 0222) ? 0x20u : 0x01u)
            << entry.info.name;
        if (entry.info.name == "update/full_to_empty.txt") {
            // The emptied file travels as a patch whose header gives a new size of 0.
            saw_empty_patch = entry.header_ok && entry.header.new_size == 0;
        }
        if (entry.info.name == "add/new/readonly.txt") {
            // 0100400 is a regular file readable by its owner only, as set with fs::permissions
            // above.
            EXPECT_EQ(mode, 0100400u);
        }
        if (entry.info.name == "add/new/tool") {
            EXPECT_EQ(mode & 0777, 0700u);
        }
        if (entry.info.name == "add/empty_to_full.txt") {
            // 16 is the length of "now with content".
            EXPECT_EQ(entry.info.uncompressed_size, 16u);
        }
        if (entry.is_patch || entry.is_add) {
            // Strips the "update/" prefix (7 characters) or "add/" (4) to find the entry's file in
            // the new tree.
            const std::string path =
                (new_ / entry.info.name.substr(entry.is_patch ? 7 : 4)).string();
            int64_t mtime = 0;
            platform::FileTime t;
            ASSERT_TRUE(platform::GetLastWriteTime(path, &t));
            // Turns the platform file time into whole Unix seconds, the unit that
            // DosDateTimeFromUnix and the entry's Unix time field take.
            mtime = static_cast<int64_t>((t.value - 116444736000000000ULL) / 10000000ULL);
            EXPECT_EQ(entry.info.dos_date_time, DosDateTimeFromUnix(mtime)) << entry.info.name;
            // The same time in UTC, which reads the same in the user's zone.
            EXPECT_EQ(entry.info.unix_time, static_cast<uint32_t>(mtime)) << entry.info.name;
        }
        // Every entry, patches and additions alike, carries the Unix time field.
        EXPECT_TRUE(entry.info.has_unix_time) << entry.info.name;
    }
    EXPECT_TRUE(saw_empty_patch);
    // Last, the package has to turn a copy of old/ into new/.
    ExpectInstallGivesNewFolder();
}

// New empty files and folders go into their own lists (the installer reads
// them after adding); --skip-empty still leaves them out.
TEST_F(BuilderTest, EmptyNewFilesAndFoldersAreListedUnlessSkipped) {
    // keep.txt and changed.txt give the build ordinary work beside the empty items.
    Both("keep.txt", "keep");
    WriteFile(old_ / "changed.txt", "1");
    WriteFile(new_ / "changed.txt", "2");
    WriteFile(new_ / "empty.new", "");
    fs::create_directories(new_ / "empty_folder/inner");
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    PackageReport report;
    ASSERT_TRUE(ReadPackage(options_.output, &report));
    // The first build, without skip_empty, lists the empty file and both folders.
    EXPECT_EQ(report.create_files, std::vector<std::string>{"empty.new"});
    const char sep = platform::kSeparator;
    // These lists join path parts with the platform separator, unlike delete_dirs above, which
    // uses '/'.
    EXPECT_EQ(
        report.create_dirs,
        (std::vector<std::string>{"empty_folder", std::string("empty_folder") + sep + "inner"}));

    // With skip_empty, each of the three empty items (empty.new, empty_folder and its inner
    // folder) brings one warning. They are removed from new_ before comparing, since this package
    // does not create them.
    options_.skip_empty = true;
    ASSERT_TRUE(Build(&error)) << error;
    EXPECT_EQ(summary_.warnings.size(), 3u);
    fs::remove(new_ / "empty.new");
    fs::remove_all(new_ / "empty_folder");
    ExpectInstallGivesNewFolder();
}

#ifndef _WIN32
// Links are carried as links: a new or changed one as an "add/" entry holding
// its target text with a link's mode, a removed one as a line of delete.files,
// an unchanged one not at all; a Windows stub refuses them.
TEST_F(BuilderTest, LinksAreCarriedAsLinks) {
    Both("real.txt", "content");
    // A link with the same target on both sides is not carried at all.
    fs::create_symlink("real.txt", old_ / "same");
    fs::create_symlink("real.txt", new_ / "same");
    fs::create_symlink("old target", old_ / "changed");
    // Only the target text differs between the two sides, so the link is added again with its new
    // target.
    fs::create_symlink("/etc/elsewhere", new_ / "changed");
    fs::create_symlink("real.txt", old_ / "gone");
    fs::create_symlink("nowhere", new_ / "new link");
    WriteFile(old_ / "was a file", "a file");
    // A file that became a link is carried as an added link.
    fs::create_symlink("real.txt", new_ / "was a file");
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    PackageReport report;
    ASSERT_TRUE(ReadPackage(options_.output, &report));
    std::map<std::string, std::string> links;
    // Maps each link entry's name to the SHA-1 of its stored data, which is the link's target
    // text.
    for (const EntryReport& entry : report.entries)
        if (IsLinkEntry(entry.info)) links[entry.info.name] = entry.sha1;
    EXPECT_EQ(links, (std::map<std::string, std::string>{{"add/changed", Sha1Hex("/etc/elsewhere")},
                                                         {"add/new link", Sha1Hex("nowhere")},
                                                         {"add/was a file", Sha1Hex("real.txt")}}));
    // The removed link is one line of delete.files and is never digested like a file.
    EXPECT_EQ(report.delete_files, std::vector<std::string>{"gone"});
    for (const std::string& line : report.old_files)
        EXPECT_EQ(line.find("gone"), std::string::npos) << "a link is never digested";

    // Replacing the stub with one that starts with "MZ" makes the same folders fail to build, with
    // the message below.
    WriteFile(dir_.path() / "stub", "MZ a Windows stub");
    EXPECT_FALSE(Build(&error));
    EXPECT_NE(error.find("is a symbolic link, which a Windows installer cannot create"),
              std::string::npos)
        << error;
}
#endif

TEST_F(BuilderTest, AFolderThatBecomesAFileCannotBeInstalled) {
    // x is a folder with content in old/ and a file in new/; the build refuses and names the path.
    WriteFile(old_ / "x/inner.txt", "inner");
    WriteFile(new_ / "x", "now a file");
    std::string error;
    EXPECT_FALSE(Build(&error));
    EXPECT_NE(error.find("x: is a folder in the old version"), std::string::npos) << error;
}

TEST_F(BuilderTest, SettingsThatCannotReadBackFailNamingKeyAndValue) {
    Both("a", "a");
    options_.settings.push_back({"Run", "productname.exe"});
    // "Road Runner" holds "run" and "productname.exe" holds "productname", so no key order reads
    // back; the build fails and writes no output file.
    options_.settings[0].value = "Road Runner";
    std::string error;
    EXPECT_FALSE(Build(&error));
    EXPECT_NE(error.find("Road Runner"), std::string::npos) << error;
    EXPECT_NE(error.find("ProductName"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(options_.output));
}

TEST_F(BuilderTest, SettingsMessagesAndExtrasReadBack) {
    WriteFile(old_ / "a.txt", "1");
    WriteFile(new_ / "a.txt", "2");
    WriteFile(new_ / "rr.exe", "the program that Run starts");
    fs::permissions(new_ / "rr.exe", fs::perms::owner_all);
    WriteFile(dir_.path() / "license.rtf", "{\\rtf1 License}");
    WriteFile(dir_.path() / "pic.bmp", "BM picture");
    options_.license = (dir_.path() / "license.rtf").string();
    options_.picture = (dir_.path() / "pic.bmp").string();
    // The setting's value changes while its key stays ProductName.
    options_.settings[0].value = "Road Runner";  // holds "run": Run must come first
    options_.settings.push_back({"Run", "rr.exe"});
    options_.settings.push_back({"Silent", "2"});
    options_.settings.push_back({"FixedPath", "/opt/road-runner"});
    options_.messages = {{"WindowTitle", "%s (%s -> %s)"}, {"TitleLicense", "Terms"}};
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    PackageReport report;
    ASSERT_TRUE(ReadPackage(options_.output, &report));
    EXPECT_EQ(ReadKeyValue(report.install, "productname"), "Road Runner");
    EXPECT_EQ(ReadKeyValue(report.install, "run"), "rr.exe");
    EXPECT_EQ(ReadKeyValue(report.install, "silent"), "2");
    // ShowLicense is not among the given settings; giving a license file turns it on.
    EXPECT_EQ(ReadKeyValue(report.install, "showlicense"), "1");
    MessageCatalogue messages;
    LoadMessages(report.messages, &messages);
    EXPECT_EQ(messages[Msg::WindowTitle], "%s (%s -> %s)");
    EXPECT_EQ(messages[Msg::TitleLicense], "Terms");
    // TitleLicenseSmall was not given, so the default messages fill it.
    EXPECT_FALSE(messages[Msg::TitleLicenseSmall].empty());
    bool license = false, picture = false;
    for (const EntryReport& entry : report.entries) {
        // License and picture are packed at the package's top level under their file names.
        license = license || (entry.info.name == "license.rtf" && entry.readable);
        picture = picture || (entry.info.name == "pic.bmp" && entry.readable);
    }
    EXPECT_TRUE(license && picture);
    // The stub comes first, unchanged.
    const std::string installer = test::ReadFile(options_.output);
    // The installer's first five bytes are the stub's, unchanged.
    EXPECT_EQ(installer.compare(0, 5,
                                "\x7f"
                                "ELF "),
              0);
}

// A picture larger than the header's box is packed as it is; the build says the
// size at which the wizard shows it.
TEST_F(BuilderTest, PictureLargerThanItsBoxIsNamedWithItsShownSize) {
    WriteFile(old_ / "a", "1");
    WriteFile(new_ / "a", "2");
    // Builds a minimal bitmap: "BM" and 12 zero bytes, then the info header size, width and height
    // as little-endian 32-bit values, then 64 zero bytes.
    const auto bmp = [](uint32_t header, int32_t width, int32_t height) {
        std::string file = "BM" + std::string(12, '\0');
        for (uint32_t value : {header, static_cast<uint32_t>(width), static_cast<uint32_t>(height)})
            for (int i = 0; i < 4; ++i)
                file += static_cast<char>(value >> (8 * i));
        return file + std::string(64, '\0');
    };
    const struct {
        std::string file;
        const char* said;  // empty: nothing
    } cases[] = {
        {bmp(40, 55, 55), ""},
        {bmp(40, 48, -32), ""},  // top-down
        {bmp(40, 110, 55), "is 110 x 55 pixels; the wizard shows it scaled down to 55 x 27"},
        {bmp(124, 60, -300), "is 60 x 300 pixels; the wizard shows it scaled down to 11 x 55"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        WriteFile(dir_.path() / "pic.bmp", c.file);
        options_.picture = (dir_.path() / "pic.bmp").string();
        // Starts each round with an empty summary, so only this round's warnings are looked at.
        summary_ = BuildSummary();
        std::string error;
        ASSERT_TRUE(Build(&error)) << error;
        std::string said;
        for (const std::string& warning : summary_.warnings)
            if (warning.find("--picture") != std::string::npos) said += warning;
        if (*c.said == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Texts in another 8-bit code page would show wrong: the installer reads its
// settings and messages as UTF-8. The build says which.
TEST_F(BuilderTest, TextsThatAreNotUtf8AreNamed) {
    WriteFile(old_ / "a", "1");
    WriteFile(new_ / "a", "2");
    options_.settings[0].value =
        "Gr\xc3\xb6\xc3\x9f"
        "e";  // UTF-8: no word about it
    // 0xf6 is a high byte with no continuation bytes after it, which UTF-8 does not allow; 0xfc in
    // TitleLicense is the same.
    options_.settings.push_back({"Copyright", "(c) K\xf6ln"});
    options_.messages = {{"TitleLicense", "Lizenz f\xfcr Sie"}, {"TitleReleaseNotes", "Neu"}};
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    std::string said;
    for (const std::string& warning : summary_.warnings)
        if (warning.find("not UTF-8") != std::string::npos) said += warning + "\n";
    EXPECT_NE(said.find("the setting Copyright holds"), std::string::npos) << said;
    EXPECT_NE(said.find("the message TitleLicense holds"), std::string::npos) << said;
    // The valid UTF-8 setting and the ASCII-only message are not named.
    EXPECT_EQ(said.find("ProductName"), std::string::npos) << said;
    EXPECT_EQ(said.find("TitleReleaseNotes"), std::string::npos) << said;
}

TEST_F(BuilderTest, NoDefaultMessagesWritesOnlyTheGivenOnes) {
    WriteFile(old_ / "a", "1");
    WriteFile(new_ / "a", "2");
    // With default_messages off, only WindowTitle is written, so every other message loads empty.
    options_.default_messages = false;
    options_.messages = {{"WindowTitle", "%s"}};
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    PackageReport report;
    ASSERT_TRUE(ReadPackage(options_.output, &report));
    MessageCatalogue messages;
    LoadMessages(report.messages, &messages);
    EXPECT_EQ(messages[Msg::WindowTitle], "%s");
    EXPECT_TRUE(messages[Msg::TitleLicense].empty());
}

// Each changed file is counted once, as what it became in the package: a patch,
// or the whole new file when no patch is smaller (an empty old file, or content
// that has nothing in common with the old one); only new files count as added.
TEST_F(BuilderTest, SummaryCountsWhatEachFileBecame) {
    const std::string app = Bytes(200000, 11, false);
    WriteFile(old_ / "patched.bin", app);
    WriteFile(new_ / "patched.bin", Changed(app, 12));
    WriteFile(old_ / "rewritten.bin", Bytes(30000, 13, false));
    // Two unrelated noise files share nothing, so the whole new file beats any patch and counts as
    // replaced. "was empty.txt" is the second file counted that way.
    WriteFile(new_ / "rewritten.bin", Bytes(30000, 14, false));
    WriteFile(old_ / "was empty.txt", "");
    WriteFile(new_ / "was empty.txt", "content now");
    WriteFile(new_ / "new.txt", "new");
    WriteFile(old_ / "gone.txt", "gone");
    std::string error;
    ASSERT_TRUE(Build(&error)) << error;
    EXPECT_EQ(summary_.patched, 1);
    EXPECT_EQ(summary_.replaced, 2);
    // Only new.txt counts as added; the replaced files are not counted again.
    EXPECT_EQ(summary_.added, 1);
    EXPECT_EQ(summary_.deleted_files, 1);
    ExpectInstallGivesNewFolder();
}

// An entry is packed with LZMA only where that saves LzmaSavingNeeded over
// deflate: compressible text does, noise and small files stay deflated or
// stored; --deflate-only packs nothing with LZMA. Both packages install.
TEST_F(BuilderTest, EntriesArePackedWithLzmaOnlyWhereItIsClearlySmaller) {
    std::string text;
    // Builds more than 300000 bytes of repetitive lines, text that LZMA packs far better than
    // deflate.
    for (int i = 0; text.size() < 300000; ++i)
        text += "line " + std::to_string(i) + ": value " + std::to_string(i * 7919 % 1000) +
                (i % 3 ? " of the table\n" : " and more\n");
    WriteFile(old_ / "table.txt", text);
    // table.txt is patched, added.txt is new and compressible, noise.bin cannot shrink, and
    // small.txt is too short to gain.
    WriteFile(new_ / "table.txt", Changed(text, 21) + text.substr(0, 100000));
    WriteFile(new_ / "added.txt", text.substr(50000) + Changed(text.substr(0, 50000), 22));
    WriteFile(new_ / "noise.bin", Bytes(100000, 23, false));
    WriteFile(new_ / "small.txt", text.substr(0, 3000));
    std::map<std::string, uint32_t> deflated_sizes;
    // The deflate-only round runs first, so deflated_sizes holds each entry's deflated size before
    // the LZMA round compares against it.
    for (const bool deflate_only : {true, false}) {
        SCOPED_TRACE(deflate_only ? "deflate only" : "LZMA where smaller");
        options_.deflate_only = deflate_only;
        // Each round writes a new package to the same output path.
        fs::remove(options_.output);
        std::string error;
        ASSERT_TRUE(Build(&error)) << error;
        PackageReport report;
        ASSERT_TRUE(ReadPackage(options_.output, &report));
        EXPECT_TRUE(report.problems.empty());
        std::map<std::string, uint16_t> methods;
        for (const EntryReport& entry : report.entries) {
            methods[entry.info.name] = entry.info.method;
            if (deflate_only) {
                deflated_sizes[entry.info.name] = entry.info.compressed_size;
            } else if (entry.info.method == 14) {
                EXPECT_EQ(entry.info.version_needed, 63) << entry.info.name;
                const uint32_t deflated = deflated_sizes[entry.info.name];
                EXPECT_LE(entry.info.compressed_size + LzmaSavingNeeded(deflated), deflated)
                    << entry.info.name;
            }
        }
        EXPECT_EQ(methods["add/added.txt"], deflate_only ? 8 : 14);
        // Method 0 is stored: noise gains nothing from either compressor.
        EXPECT_EQ(methods["add/noise.bin"], 0);
        EXPECT_EQ(methods["add/small.txt"], 8);
        EXPECT_EQ(methods["install"], 8);
        // lzma_entries is zero in the deflate-only round, and only there.
        EXPECT_EQ(summary_.lzma_entries == 0, deflate_only);
        // ExpectInstallGivesNewFolder copies into "installed", so the previous round's copy is
        // removed first.
        fs::remove_all(dir_.path() / "installed");
        ExpectInstallGivesNewFolder();
    }
}

// The version check is on unless the settings turn it off.
TEST_F(BuilderTest, VersionCheckIsOnUnlessTurnedOff) {
    WriteFile(old_ / "a", "1");
    WriteFile(new_ / "a", "2");
    for (const char* given : {"", "1", "0"}) {
        SCOPED_TRACE(given);
        // A copy per round keeps the added setting from carrying into the next round.
        BuildOptions options = options_;
        if (*given) options.settings.push_back({"SmartVersionCheck", given});
        std::string error;
        ASSERT_TRUE(BuildInstaller(options, &summary_, &error, nullptr)) << error;
        PackageReport report;
        ASSERT_TRUE(ReadPackage(options_.output, &report));
        // With nothing given, the written value is "1"; otherwise it is exactly what was given,
        // including "0".
        EXPECT_EQ(ReadKeyValue(report.install, "smartversioncheck"), *given ? given : "1");
    }
}

TEST_F(BuilderTest, AStubIsRequired) {
    Both("a", "a");
    // A stub path that does not exist fails the build, and the error names the path.
    options_.stub = (dir_.path() / "missing").string();
    std::string error;
    EXPECT_FALSE(Build(&error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

}  // namespace
}  // namespace sp::vendor
