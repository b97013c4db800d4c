// Deleting files and folders: the obsolete ones of the package's lists, and the
// backup copies and created folders given by full path.
#include <string>
#include <vector>

#include "engine/operations.h"
#include "engine/paths.h"

namespace sp {

namespace {

Result DeleteFileAt(const std::string& path) {
    if (!platform::FileOrLinkExists(path)) return Result::kFileAlreadyDeleted;
    platform::AllowReplacing(path);
    return platform::RemoveFile(path) ? Result::kOk : Result::kCannotDelete;
}

Result RemoveFolderAt(const std::string& path) {
    if (!platform::FolderExists(path)) return Result::kFileAlreadyDeleted;
    return platform::RemoveEmptyFolder(path) ? Result::kOk : Result::kCannotDelete;
}

}  // namespace

Result DeleteListedFile(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    return path.empty() ? Result::kUnsafePath : DeleteFileAt(path);
}

Result RemoveListedFolder(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    if (path.empty()) return Result::kUnsafePath;
    const Result removed = RemoveFolderAt(path);
    if (removed == Result::kOk) session.run.RemovedFolders.push_back(path);
    // What keeps a listed folder is mostly a file that the user put there.
    std::vector<std::string> names;
    if (removed == Result::kCannotDelete && platform::ListFolder(path, &names) && !names.empty())
        return Result::kFolderNotEmpty;
    return removed;
}

Result DeleteBackupFile(RunContext&, UpdatePackage&, const std::string& path) {
    return DeleteFileAt(path);
}

Result RemoveBackupFolder(RunContext&, UpdatePackage&, const std::string& path) {
    return RemoveFolderAt(path);
}

}  // namespace sp
