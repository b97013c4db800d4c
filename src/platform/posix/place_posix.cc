// Whether a file's place can be taken, on POSIX: a rename in a folder needs write
// and search permission on the folder, a folder with the sticky bit lets only the
// owners replace a file, and an immutable or append-only file or folder (Linux's
// file attributes, `chattr +i`) refuses every rename, root's too. The file's own
// mode does not matter.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"

namespace sp::platform {

namespace {

// True when the file or folder at `path` is immutable or append-only. False too
// when that cannot be told (it cannot be opened, or the file system keeps no such
// attributes).
bool IsProtected(const std::string& path, bool folder) {
#ifdef __linux__
    const int fd = ::open(
        path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    int flags = 0;
    const bool known = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return known && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)path;
    (void)folder;
    return false;
#endif
}

}  // namespace

PlaceProblem CheckPlace(const std::string& folder, const std::string& path) {
    if (!Faults().locked.empty() && Faults().locked == path) return PlaceProblem::kProtected;
    if (!Faults().in_use.empty() && Faults().in_use == path) return PlaceProblem::kInUse;
    struct stat held;
    if (::stat(folder.c_str(), &held) != 0 || !S_ISDIR(held.st_mode))
        return PlaceProblem::kFileInTheWay;
    // An immutable folder (EPERM) or a read-only file system (EROFS) refuse root too.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return errno == EROFS || errno == EPERM ? PlaceProblem::kProtected
                                                : PlaceProblem::kNoPermission;
    if (IsProtected(folder, true)) return PlaceProblem::kProtected;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return PlaceProblem::kNone;  // a new name
    if (S_ISDIR(st.st_mode)) return PlaceProblem::kFolderInTheWay;
    if (S_ISREG(st.st_mode) && IsProtected(path, false)) return PlaceProblem::kProtected;
    const uid_t user = ::geteuid();
    if ((held.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && held.st_uid != user)
        return PlaceProblem::kNoPermission;
    return PlaceProblem::kNone;
}

bool MayChangeFolder(const std::string& folder) {
    if (!Faults().no_rights.empty() && Faults().no_rights == folder) return false;
    return ::access(folder.c_str(), W_OK | X_OK) == 0 || errno != EACCES;
}

// Linux lets a file be replaced while it is open: no program is ever in the way.
std::string ProgramsHoldingFile(const std::string&) {
    return Faults().holders;
}

}  // namespace sp::platform
