// Comparing the old and the new folder of an application: what an update must
// patch, add and delete, and what it cannot express.
//
// Paths are relative, with "/" between folders. Plain files, folders and
// symbolic links (by their target text, never followed) are taken; a special
// file is refused, since the installer cannot create one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sp::vendor {

struct FileFacts {
    uint64_t size = 0;
    uint32_t mode = 0;  // st_mode: file type and permission bits
    int64_t mtime = 0;  // last write, seconds since 1970 (UTC)
};

struct FolderSnapshot {
    std::string root;
    std::map<std::string, FileFacts> files;
    std::set<std::string> folders;             // every folder below the root
    std::map<std::string, std::string> links;  // symbolic link -> its target text
};

// Lists `root` recursively, whole or not at all: false at the first folder
// that cannot be listed, entry that cannot be examined, link that cannot be
// read or file that cannot be opened, and for a special file or a name holding
// "\" (the package's list files use it as the separator). The reason is the
// system's text for the root itself ("No such file or directory"), else
// "RELATIVE/PATH: what failed: the system's text"
// ("share/doc: its files cannot be listed: Permission denied").
bool SnapshotFolder(const std::string& root, FolderSnapshot* out, std::string* error);

struct FolderComparison {
    std::vector<std::string> changed;          // in both, content or permission bits differ
    std::vector<std::string> added;            // new only (non-empty)
    std::vector<std::string> removed;          // old only (files and links)
    std::vector<std::string> removed_folders;  // old only, inner ones included
    // Links to write: new, with a changed target text, or in place of a file.
    std::vector<std::string> links;
    // What no entry carries: an empty file that is new, and a new folder with
    // nothing new inside it to create it.
    std::vector<std::string> empty_new_files;
    std::vector<std::string> empty_new_folders;
};

// Compares the snapshots (contents byte by byte where the sizes agree). False
// with a reason when a path is a file or link on one side and a folder on the
// other (the installer cannot turn one into the other) or a file cannot be read.
bool CompareFolders(const FolderSnapshot& old_folder, const FolderSnapshot& new_folder,
                    FolderComparison* out, std::string* error);

// Joins a folder and a relative path ("/" separators).
std::string JoinPath(const std::string& folder, const std::string& relative);

}  // namespace sp::vendor
