// The fixture of the Linux installer's end-to-end tests: a small application in
// two versions, the package between them, and ways to run the real
// selfpatch-stub with it appended (stub_driver.py, without a terminal or on a
// pseudo-terminal answered by a script).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "digest/crypto_utils.h"
#include "support/patch_builder.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace sp::stub_e2e {

namespace fs = std::filesystem;
using test::ZipEntry;

inline constexpr unsigned kRegularFile = 0100000;  // st_mode of a regular file
inline constexpr uint16_t kMadeOnUnix = 0x0300 | 20;

// One file of a version, or a folder when `folder` is set.
struct Node {
    std::string content;
    unsigned mode = 0644;
    bool folder = false;
    bool operator==(const Node& o) const {
        return content == o.content && mode == o.mode && folder == o.folder;
    }
};
using Tree = std::map<std::string, Node>;  // relative path ("/" between folders)

// Failures show a file by its mode and size, not its bytes.
inline void PrintTo(const Node& node, std::ostream* out) {
    if (node.folder)
        *out << "folder";
    else
        *out << std::oct << node.mode << std::dec << ", " << node.content.size() << " bytes";
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The application: a program that can run (so that it can be busy), a binary
// that changes a little, texts, a read-only file, a nested folder, a file and a
// folder that go, files and a folder that come.
inline Tree OldVersion() {
    Tree t;
    t["readme.txt"] = {"Demo 1.0\nread me\n"};
    t["bin/"] = {"", 0, true};
    t["bin/app"] = {ReadFile("/bin/sleep"), 0755};
    t["data/"] = {"", 0, true};
    t["data/table.bin"] = {test::TestBytes(20000, 7, false)};
    t["config/"] = {"", 0, true};
    t["config/ro.cfg"] = {"mode=old\n", 0444};
    t["sub/"] = {"", 0, true};
    t["sub/nested/"] = {"", 0, true};
    t["sub/nested/deep.txt"] = {"deep 1\n"};
    t["obsolete.txt"] = {"gone in 2.0\n"};
    t["olddir/"] = {"", 0, true};
    t["olddir/x.txt"] = {"gone too\n"};
    return t;
}

inline Tree NewVersion() {
    Tree t = OldVersion();
    t["readme.txt"].content = "Demo 2.0\nread me, again\n";
    t["bin/app"].content += "\nversion 2\n";
    t["data/table.bin"].content[100] ^= 0x5A;
    t["data/table.bin"].content[15000] ^= 0x33;
    t["config/ro.cfg"].content = "mode=new\n";
    t["sub/nested/deep.txt"].content = "deep 2\n";
    t.erase("obsolete.txt");
    t.erase("olddir/");
    t.erase("olddir/x.txt");
    t["added.txt"] = {"new in 2.0\n"};
    t["bin/tool"] = {"#!/bin/sh\necho tool\n", 0755};
    t["newdir/"] = {"", 0, true};
    t["newdir/inner/"] = {"", 0, true};
    t["newdir/inner/file.txt"] = {"nested\n"};
    return t;
}

inline ZipEntry FileEntry(const std::string& name, const std::string& data, unsigned mode) {
    ZipEntry entry(name, data);
    entry.version_made_by = kMadeOnUnix;
    entry.external_attributes = (kRegularFile | mode) << 16;
    return entry;
}

inline std::string Messages() {
    std::string text = ReadFile(SELFPATCH_MESSAGES);
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
}

// What can be wrong with a package or the folder.
enum class Fault { kNone, kDamagedPatch, kMissingFile, kLockedFile };

// The package from the old to the new version, in a fixed order: the patches
// (readme.txt first, so that a later failure has something to roll back), the
// added files, the lists.
inline std::vector<ZipEntry> PackageEntries(const std::string& install,
                                            Fault fault = Fault::kNone) {
    const Tree old_tree = OldVersion();
    const Tree new_tree = NewVersion();
    std::vector<ZipEntry> entries = {{"messages", Messages()}, {"install", install}};
    for (const char* path :
         {"readme.txt", "bin/app", "data/table.bin", "config/ro.cfg", "sub/nested/deep.txt"}) {
        const Node& was = old_tree.at(path);
        const Node& is = new_tree.at(path);
        std::string patch = test::ValidPatchFile(was.content, is.content);
        if (fault == Fault::kDamagedPatch && std::string(path) == "data/table.bin")
            patch[patch.size() - 10] ^= 0x01;  // the rebuilt file fails its digest
        entries.push_back(FileEntry(std::string("update/") + path, patch, is.mode));
    }
    for (const auto& [path, node] : new_tree)
        if (!node.folder && old_tree.count(path) == 0)
            entries.push_back(FileEntry("add/" + path, node.content, node.mode));
    // List lines are written the portable way, with backslashes.
    entries.push_back({"delete.files", "obsolete.txt\r\nolddir\\x.txt\r\n"});
    entries.push_back({"delete.dirs", "olddir\r\n"});
    return entries;
}

// The smallest update: two files that change.
inline Tree TwoFilesOld() {
    return {{"a.txt", {"a 1.0\n"}}, {"b.txt", {"b 1.0\n"}}};
}

inline Tree TwoFilesNew() {
    return {{"a.txt", {"a 2.0, longer\n"}}, {"b.txt", {"b 2.0, longer\n"}}};
}

// The package between them; with kDamagedPatch the patch of b.txt (the second)
// fails its digest.
inline std::vector<ZipEntry> TwoFilesEntries(const std::string& install,
                                             Fault fault = Fault::kNone) {
    std::vector<ZipEntry> entries = {{"messages", Messages()}, {"install", install}};
    const Tree old_tree = TwoFilesOld();
    for (const auto& [path, node] : TwoFilesNew()) {
        std::string patch = test::ValidPatchFile(old_tree.at(path).content, node.content);
        if (fault == Fault::kDamagedPatch && path == "b.txt") patch[patch.size() - 10] ^= 0x01;
        entries.push_back(FileEntry("update/" + path, patch, node.mode));
    }
    return entries;
}

class StubTest : public ::testing::Test {
  protected:
    void SetUp() override { Install(OldVersion()); }

    void Install(const Tree& tree) {
        for (const auto& [path, node] : tree) {
            const fs::path at = fs::path(app_) / path;
            if (node.folder) {
                fs::create_directories(at);
                continue;
            }
            fs::create_directories(at.parent_path());
            std::ofstream(at, std::ios::binary) << node.content;
            fs::permissions(at, static_cast<fs::perms>(node.mode));
        }
    }

    // The folder as it is now, without patch.log.
    Tree Installed() const {
        Tree tree;
        for (const auto& entry : fs::recursive_directory_iterator(app_)) {
            std::string path = fs::relative(entry.path(), app_).generic_string();
            if (entry.is_directory()) {
                tree[path + "/"] = {"", 0, true};
            } else if (path != "patch.log") {
                tree[path] = {ReadFile(entry.path()),
                              static_cast<unsigned>(entry.status().permissions()) & 0777u};
            }
        }
        return tree;
    }

    std::string Log() const { return ReadFile(fs::path(app_) / "patch.log"); }
    bool HasLog() const { return fs::exists(fs::path(app_) / "patch.log"); }

    // The installer: the stub with the archive appended.
    std::string Installer(const std::vector<ZipEntry>& entries,
                          test::Offsets offsets = test::Offsets::kFromArchiveStart,
                          const std::string& stub = SELFPATCH_STUB) {
        const std::string path = dir_.File("update-installer");
        std::ofstream(path, std::ios::binary) << test::MakeZip(entries, {ReadFile(stub), offsets});
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    std::string InstallText(const std::string& more) const {
        return "ProductName = Demo\r\nOldVersion = 1.0\r\nNewVersion = 2.0\r\nFixedPath = " + app_ +
               "\r\nWriteLog = 1\r\n" + more;
    }

    // The user's temporary folder of the installers that the tests run: where a
    // run that could not use its folder leaves its log.
    std::string UserTemp() const { return dir_.File("user-temp"); }
    std::string TempLogPath() const { return UserTemp() + "/selfpatch-update.log"; }

    int Driver(const std::string& options, const std::string& installer) {
        fs::create_directories(UserTemp());
        const std::string command = "TMPDIR=\"" + UserTemp() + "\" " + environment_ +
                                    " python3 \"" SELFPATCH_STUB_DRIVER "\" --timeout 30 " +
                                    options + " \"" + installer + "\" 2>\"" + dir_.File("driver") +
                                    "\"";
        const int status = std::system(command.c_str());
        return status == -1 ? -1 : (status >> 8) & 0xFF;
    }

    // Runs without a terminal; what it wrote lands in out() and err().
    int RunWithoutTerminal(const std::string& installer, const std::string& locked = "") {
        std::string options =
            "--stdout \"" + dir_.File("out") + "\" --stderr \"" + dir_.File("err") + "\"";
        if (!locked.empty()) options += " --locked \"" + locked + "\"";
        return Driver(options, installer);
    }

    // Runs on a pseudo-terminal answered by `script` (stub_driver.py's steps);
    // what the terminal showed lands in screen().
    int RunOnTerminal(const std::string& installer, const std::string& script,
                      const std::string& options = "") {
        dir_.Write("script", script);
        const int code = Driver("--pty --script \"" + dir_.File("script") + "\" --transcript \"" +
                                    dir_.File("screen") + "\" " + options,
                                installer);
        EXPECT_NE(code, 124) << ReadFile(dir_.File("driver")) << "\n" << screen();
        return code;
    }

    std::string out() const { return ReadFile(dir_.File("out")); }
    std::string err() const { return ReadFile(dir_.File("err")); }
    // The pseudo-terminal's output, CR and clear-to-end-of-line taken out.
    std::string screen() const {
        std::string text = ReadFile(dir_.File("screen")), clean;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 3, "\x1b[K") == 0) {
                i += 2;
            } else if (text[i] != '\r') {
                clean += text[i];
            }
        }
        return clean;
    }
    // A file that cannot be replaced (the driver makes it immutable).
    std::string LockedFile() const { return (fs::path(app_) / "bin/app").string(); }

    test::TempDir dir_;
    const std::string app_ = dir_.File("app");
    // Assignments put before the driver's command, for the installer too.
    std::string environment_;
};

}  // namespace sp::stub_e2e
