// `selfpatch build`: compares two folders of an application and writes the
// installer, the stub with the package appended, then reads the package back
// with the installer's own reader and checks every entry before the installer
// takes its final name.
//
// Empty files: the installer never sees entries of size 0 and cannot digest an
// empty file, so
//   - a file that becomes empty is shipped as a patch whose NewSize is 0;
//   - an empty old file that gets content is shipped whole under "add/", which
//     replaces it;
//   - empty files are left out of "old.files" and "new.files";
//   - a new empty file (absent from the old version), and a new folder with no
//     new file in it, cannot be installed: the build fails naming them, unless
//     `skip_empty` is set, in which case they are left out with a warning.
//
// Before anything is written the inputs are checked, so that no installer is
// made that cannot work: the settings (setting_checks.h), the stub (a program,
// ELF or Windows, that carries no package yet), the texts (not empty; a text
// that is not RTF is shown as plain text, with a warning), the output (not
// inside either folder, where the next build would pack it), and the folders
// (they must differ). The version check (SmartVersionCheck) is on unless the
// settings turn it off.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build/key_value_writer.h"
#include "build/progress.h"

namespace sp::vendor {

struct BuildOptions {
    std::string old_dir, new_dir, output, stub;
    std::vector<KeyValue> settings;       // "install", in any order
    bool default_messages = true;         // start from the English catalogue
    std::vector<KeyValue> messages;       // overrides (or the whole catalogue)
    std::string license, notes, picture;  // files for license.rtf, notes.rtf, pic.bmp
    bool skip_empty = false;
    bool allow_no_folder = false;  // build a silent package that names no folder
    // Every entry stored or deflated, as every ZIP reader and installers that
    // know no LZMA read them; else LZMA where it is clearly smaller (compress.h).
    bool deflate_only = false;
};

struct BuildSummary {
    int patched = 0;   // changed files shipped as patches ("update/")
    int replaced = 0;  // changed files shipped whole ("add/"): a patch would not be smaller
    int added = 0;     // new files ("add/")
    int links = 0;     // new or changed symbolic links ("add/", as links)
    int empty = 0;     // new empty files and folders (their own lists)
    int deleted_files = 0, deleted_folders = 0;
    int lzma_entries = 0;  // entries packed with LZMA
    uint64_t installer_size = 0;
    std::vector<std::string> warnings;
};

// Builds the installer. False with a one-line reason that names the bad input
// (and carries the system's reason for a file that cannot be read or written);
// nothing is left under the output name then (an earlier file of that name stays
// as it was), nor a temporary file beside it.
bool BuildInstaller(const BuildOptions& options, BuildSummary* summary, std::string* error,
                    ProgressBar* bar);

// The "install" and "messages" texts that a build writes for these options
// (also used to check them without building).
bool MakeInstallText(const BuildOptions& options, std::string* text, std::vector<KeyValue>* pairs,
                     std::vector<std::string>* warnings, std::string* error);
bool MakeMessagesText(const BuildOptions& options, std::string* text, std::vector<KeyValue>* pairs,
                      std::vector<std::string>* warnings, std::string* error);

}  // namespace sp::vendor
