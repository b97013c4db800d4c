// Installers and application folders for the tests of the Windows installer: an
// English message catalogue, a small application in two versions, the package
// entries that update one into the other, installers made by appending a
// package to the real stub of the build tree (or to its fault plan's twin), and
// whole-folder reading and writing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.h"

namespace sp::wine {

// Paths in these helpers are UTF-8, whatever the test program's code page.
//
// The files of a folder: path relative to the folder ("/" between parts) →
// content. Folders are implied by their files, except those in `Folder::empty`.
using Files = std::map<std::string, std::string>;

struct Folder {
    Files files;
    std::vector<std::string> empty;  // folders without files, relative, sorted
};
// What differs between two folders, one line per path ("missing", "unexpected",
// "differs"); empty when they hold the same.
std::string Differences(const Folder& actual, const Folder& expected);

// The English message catalogue of every test package.
extern const char kMessages[];

// A small application "Demo App" in version 1.0 and 1.1: three files change, two
// are new (one in a new folder), one file and one empty folder go. With
// `extra_files`, that many more files of `extra_size` bytes each change too.
struct DemoApp {
    Folder old_version;
    Folder new_version;
    // Lines of "delete.files" that name files which are not there: each is a
    // quick item of the backup and delete walks, so that a run lasts long enough
    // to be interrupted in its deleting phase, after the files have changed.
    int absent_deletes = 0;
};
DemoApp MakeDemoApp(int extra_files = 0, size_t extra_size = 0);

// The entries that update `app.old_version` to `app.new_version`: "update/"
// patches for changed files, "add/" entries for new ones, "delete.files" and
// "delete.dirs", and the digest lists "old.files" and "new.files".
std::vector<test::ZipEntry> UpdateEntries(const DemoApp& app);

// An "install" text: one "Key = Value" line for each pair, in their order.
// Lookups find a key's first occurrence anywhere in the text, so a path (which
// may hold any letters) belongs last.
std::string InstallText(const std::vector<std::pair<std::string, std::string>>& settings);

// A 24-bit BMP file of `width` x `height` pixels: a blue tile with a white frame.
std::string MakeBmp(int width, int height);

// The installer stub of the build tree that this test program belongs to.
std::string StubPath();
// The same installer with the fault plan taken from the environment
// (faults_stub_main.cc), beside this test program.
std::string FaultsStubPath();
// hold_file.exe (hold_file.cc), beside this test program: another program that
// holds a file open.
std::string HoldFilePath();

// Writes an installer to `path`: `stub`, then the package of "messages",
// "install" and `entries`. False on any failure.
bool WriteInstaller(const std::string& path, const std::string& install,
                    const std::vector<test::ZipEntry>& entries,
                    const std::string& stub = StubPath());

// Writes an installer of the stub and exactly `entries`; with none, the stub
// alone (no archive at all). False on any failure.
bool WriteRawInstaller(const std::string& path, const std::vector<test::ZipEntry>& entries);

// Writes the files and empty folders of `folder` below `root`.
void WriteFolder(const std::string& root, const Folder& folder);
// Reads every file and empty folder below `root`.
Folder ReadFolder(const std::string& root);

// Joins Windows path parts with a backslash.
std::string JoinPath(const std::string& folder, const std::string& name);

// The whole content of a file; empty when it cannot be read.
std::string ReadText(const std::string& path);

// Where an installer started by the tests (which inherit their temporary
// folder) writes the log of a run that could not use its folder.
std::string UserTempLog();

// `text` with every "<name>" of `names` replaced by its value.
std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& names);
bool EndsWith(const std::string& text, const std::string& end);

}  // namespace sp::wine
