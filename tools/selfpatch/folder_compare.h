// Comparing the old and the new folder of an application: what an update must
// patch, add and delete, and what it cannot express.
//
// Paths are relative, with "/" between folders. Only plain files and folders
// are taken; a symbolic link or a special file is refused, since the installer
// can create neither.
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
    std::set<std::string> folders;  // every folder below the root
};

// Lists `root` recursively. False with a reason for a missing root, an
// unreadable folder, a symbolic link, a special file, or a name holding "\"
// (the package's list files use it as the separator).
bool SnapshotFolder(const std::string& root, FolderSnapshot* out, std::string* error);

struct FolderComparison {
    std::vector<std::string> changed;          // in both, content or permission bits differ
    std::vector<std::string> added;            // new only (non-empty)
    std::vector<std::string> removed;          // old only
    std::vector<std::string> removed_folders;  // old only, inner ones included
    // What the installer cannot do: an empty file that is new, and a new
    // folder with no new file inside it to create it. Left out with a warning
    // when allowed, else they fail the build.
    std::vector<std::string> empty_new_files;
    std::vector<std::string> empty_new_folders;
};

// Compares the snapshots (contents byte by byte where the sizes agree). False
// with a reason when a path is a file on one side and a folder on the other
// (the installer cannot turn one into the other) or a file cannot be read.
bool CompareFolders(const FolderSnapshot& old_folder, const FolderSnapshot& new_folder,
                    FolderComparison* out, std::string* error);

// Joins a folder and a relative path ("/" separators).
std::string JoinPath(const std::string& folder, const std::string& relative);

}  // namespace sp::vendor
