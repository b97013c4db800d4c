// Files on POSIX. Windows share modes have no POSIX counterpart: a file that
// another process writes can still be opened for reading here.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

namespace sp::platform {

const char kSeparator = '/';

void File::Close() {
    if (native_ != kInvalid) {
        ::close(static_cast<int>(native_));
        native_ = kInvalid;
    }
}

namespace {

int Fd(const File& file) { return static_cast<int>(file.native()); }

bool IsRegular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

File OpenForReading(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return File();
    if (!IsRegular(fd)) {
        ::close(fd);
        return File();
    }
    return File(fd);
}

File CreateForWriting(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd < 0 ? File() : File(fd);
}

bool FileSize32(const File& file, uint32_t* size) {
    struct stat st;
    if (!file.IsOpen() || fstat(Fd(file), &st) != 0) return false;
    *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    return true;
}

bool SeekFile(const File& file, uint32_t offset) {
    return file.IsOpen() && lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int64_t ReadFileSome(const File& file, void* buffer, uint32_t count) {
    if (!file.IsOpen()) return -1;
    for (;;) {
        ssize_t n = ::read(Fd(file), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

int64_t WriteFileSome(const File& file, const void* buffer, uint32_t count) {
    if (!file.IsOpen()) return -1;
    for (;;) {
        ssize_t n = ::write(Fd(file), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    return FileExists(path) && ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace sp::platform
