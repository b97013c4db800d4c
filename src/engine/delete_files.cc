// Deleting files and folders: the obsolete ones of the package's lists, and the
// backup copies and created folders given by full path.
#include <string>
#include <vector>

#include "engine/operations.h"
#include "engine/paths.h"

namespace sp {

namespace {

ResultCode DeleteFileAt(const std::string& path) {
    if (!platform::FileOrLinkExists(path)) return ResultFileAlreadyDeleted;
    platform::AllowReplacing(path);
    return platform::RemoveFile(path) ? ResultOk : ResultCannotDelete;
}

ResultCode RemoveFolderAt(const std::string& path) {
    if (!platform::FolderExists(path)) return ResultFileAlreadyDeleted;
    return platform::RemoveEmptyFolder(path) ? ResultOk : ResultCannotDelete;
}

}  // namespace

ResultCode DeleteListedFile(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    return path.empty() ? ResultUnsafePath : DeleteFileAt(path);
}

ResultCode RemoveListedFolder(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    if (path.empty()) return ResultUnsafePath;
    const ResultCode removed = RemoveFolderAt(path);
    if (removed == ResultOk) session.run.RemovedFolders.push_back(path);
    // What keeps a listed folder is mostly a file that the user put there.
    std::vector<std::string> names;
    if (removed == ResultCannotDelete && platform::ListFolder(path, &names) && !names.empty())
        return ResultFolderNotEmpty;
    return removed;
}

ResultCode DeleteBackupFile(RunContext&, UpdatePackage&, const std::string& path) {
    return DeleteFileAt(path);
}

ResultCode RemoveBackupFolder(RunContext&, UpdatePackage&, const std::string& path) {
    return RemoveFolderAt(path);
}

}  // namespace sp
