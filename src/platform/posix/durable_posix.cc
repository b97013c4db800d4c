// Durable changes and the folder lock on POSIX: fsync and syncfs, rename, and an
// advisory flock on the folder itself.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/failure_record.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/posix/resolved_folders_posix.h"

namespace sp::platform {

namespace {

int OpenFolder(const std::string& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

File OpenForAppending(const std::string& path) {
    if (!AllowChange("append " + path)) return File();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    return fd < 0 ? File() : File(fd);
}

bool FlushFile(const File& file) {
    if (!TraceFlush("flush file")) return true;
    return file.IsOpen() && ::fsync(static_cast<int>(file.native())) == 0;
}

bool FlushFiles(const std::vector<std::string>& paths) {
    if (!TraceFlush("flush all")) return true;
    if (paths.empty()) return true;
    // One flush of the whole file system costs about what one fsync does, however
    // many files were written.
    // Opened through its folder: a written symbolic link may lead nowhere.
    const size_t slash = paths.front().find_last_of('/');
    const int fd =
        OpenFolder(slash == std::string::npos ? "." : paths.front().substr(0, slash + 1));
    if (fd < 0) return false;
    const bool flushed = ::syncfs(fd) == 0;
    ::close(fd);
    return flushed;
}

bool FlushFolder(const std::string& folder) {
    if (!TraceFlush("flush folder " + folder)) return true;
    const int fd = OpenFolder(folder);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

void AllowReplacing(const std::string&) {}

bool RenameOver(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    ForgetResolvedFoldersIfNoFile(from);
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return RecordFailure("list", folder, FailureCause::kSystem, errno);
    // readdir ends the listing with no entry both at its end and on an error.
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    if (error == 0) return true;
    names->clear();
    return RecordFailure("list", folder, FailureCause::kSystem, error);
}

void FolderLock::Release() {
    if (native_ == -1) return;
    ::close(static_cast<int>(native_));  // closing the descriptor ends the flock
    native_ = -1;
    CountFolderLock(-1);
}

bool LockFolder(const std::string& folder, FolderLock* lock) {
    lock->Release();
    const int fd = OpenFolder(folder);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lock->native_ = fd;
    CountFolderLock(+1);
    return true;
}

}  // namespace sp::platform
