// Files on POSIX. Windows share modes have no POSIX counterpart: a file that
// another process writes can still be opened for reading here.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/failure_record.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "platform/posix/resolved_folders_posix.h"

namespace sp::platform {

void File::Close() {
    if (native_ != kInvalid) {
        ::close(static_cast<int>(native_));
        native_ = kInvalid;
    }
}

namespace {

int Fd(const File& file) {
    return static_cast<int>(file.native());
}

// Opens a regular file to read; -1 for anything else, recorded as the failure of
// an "open". The open does not wait: a named pipe would hold it until a writer
// came. Reads then block as usual.
int OpenRegularToRead(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        RecordFailure("open", path, FailureCause::kSystem, errno);
        return -1;
    }
    struct stat st;
    int flags = -1;
    if (fstat(fd, &st) != 0 || (flags = fcntl(fd, F_GETFL)) < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        RecordFailure("open", path, FailureCause::kSystem, errno);
    } else if (S_ISDIR(st.st_mode)) {
        RecordFailure("open", path, FailureCause::kIsFolder, 0);
    } else if (!S_ISREG(st.st_mode)) {
        RecordFailure("open", path, FailureCause::kNotAFile, 0);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

File OpenForReading(const std::string& path) {
    if (TakeFault(nullptr, &Faults().fail_opens_for_reading)) {
        RecordFailure("open", path, FailureCause::kSystem, EIO);
        return File();
    }
    const int fd = OpenRegularToRead(path);
    return fd < 0 ? File() : File(fd);
}

File CreateForWriting(const std::string& path) {
    if (!AllowChange("create " + path)) return File();
    if (TakeFault(nullptr, &Faults().fail_creates)) return File();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    return fd < 0 ? File() : File(fd);
}

bool FileSize64(const File& file, uint64_t* size) {
    struct stat st;
    if (!file.IsOpen()) return RecordFailure("size", std::string(), FailureCause::kSystem, EBADF);
    if (fstat(Fd(file), &st) != 0)
        return RecordFailure("size", std::string(), FailureCause::kSystem, errno);
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool FileSize32(const File& file, uint32_t* size) {
    uint64_t whole = 0;
    if (!FileSize64(file, &whole)) return false;
    *size = static_cast<uint32_t>(whole);
    return true;
}

Failure& ThreadFailure() {
    thread_local Failure failure;
    return failure;
}

std::string SystemText(int code) {
    return code == 0 ? std::string() : std::string(std::strerror(code));
}

bool SeekFile(const File& file, uint32_t offset) {
    return file.IsOpen() && lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

int64_t ReadFileSome(const File& file, void* buffer, uint32_t count) {
    const auto failed = [](int code) {
        RecordFailure("read", std::string(), FailureCause::kSystem, code);
        return -1;
    };
    if (TakeFault(nullptr, &Faults().fail_reads)) return failed(EIO);
    if (!file.IsOpen()) return failed(EBADF);
    for (;;) {
        ssize_t n = ::read(Fd(file), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) return failed(errno);
    }
}

int64_t WriteFileSome(const File& file, const void* buffer, uint32_t count) {
    if (!AllowChange("write")) return -1;
    if (TakeFault(&Faults().skip_writes, &Faults().fail_writes)) return -1;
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

bool FileOrLinkExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReadLink(const std::string& path, std::string* text) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool CreateLink(const std::string& text, const std::string& path) {
    if (!AllowChange("link " + path)) return false;
    ForgetResolvedFolders();
    return ::symlink(text.c_str(), path.c_str()) == 0;
}

namespace {

// The path with every link resolved; empty when it cannot be resolved.
std::string Resolved(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// True when the resolved path `path` is `root` or below it.
bool Below(const std::string& path, const std::string& root) {
    if (root == "/" || path == root) return true;
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// Folders already resolved while this process holds a folder's lock. A run asks
// about the same few folders for each of thousands of files, and resolving one
// costs a system call per component of its path; the answers stay true while the
// run holds the folder, but for its own changes that could make a folder lead
// elsewhere (a folder removed or moved, a link made, a link renamed into place),
// which forget them all. Only folders inside the root are kept, so a refusal is always looked at
// anew: a person who mends a link and presses Retry is heard.
struct ResolvedFolders {
    std::mutex mutex;
    int locks_held = 0;
    std::map<std::string, std::string> folders;
};

ResolvedFolders& Remembered() {
    static ResolvedFolders remembered;
    return remembered;
}

// Resolved(folder), remembered while a lock is held when it is `root` or below
// it (`root` empty: `folder` is the root itself).
std::string ResolvedFolder(const std::string& folder, const std::string& root) {
    ResolvedFolders& r = Remembered();
    {
        std::lock_guard<std::mutex> guard(r.mutex);
        if (r.locks_held == 0) return Resolved(folder);
        const auto it = r.folders.find(folder);
        if (it != r.folders.end()) return it->second;
    }
    const std::string resolved = Resolved(folder);
    if (resolved.empty() || !(root.empty() || Below(resolved, root))) return resolved;
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.locks_held > 0) r.folders.emplace(folder, resolved);
    return resolved;
}

}  // namespace

void ForgetResolvedFolders() {
    ResolvedFolders& r = Remembered();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.folders.clear();
}

void ForgetResolvedFoldersIfNoFile(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) ForgetResolvedFolders();
}

void CountFolderLock(int change) {
    ResolvedFolders& r = Remembered();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.locks_held += change;
    if (r.locks_held <= 0) {
        r.locks_held = 0;
        r.folders.clear();
    }
}

bool ResolvesInside(const std::string& folder, const std::string& path) {
    const std::string root = ResolvedFolder(folder, std::string());
    if (root.empty()) return false;
    // The nearest part of the path that exists (a link that leads nowhere counts
    // as missing: it is judged by the folder that holds it).
    std::string existing = path;
    struct stat st;
    while (::stat(existing.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return false;
        const size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        existing.resize(slash);
    }
    std::string resolved;
    const size_t slash = existing.find_last_of('/');
    const std::string name = slash == std::string::npos ? existing : existing.substr(slash + 1);
    if (S_ISDIR(st.st_mode) || slash == std::string::npos || slash == 0 || name.empty() ||
        name == "." || name == "..") {
        resolved = S_ISDIR(st.st_mode) ? ResolvedFolder(existing, root) : Resolved(existing);
    } else if (::lstat(existing.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        // A file that is no link is where its folder is.
        const std::string holder = ResolvedFolder(existing.substr(0, slash), root);
        if (holder.empty()) return false;
        resolved = holder == "/" ? "/" + name : holder + "/" + name;
    } else {
        resolved = Resolved(existing);
    }
    return !resolved.empty() && Below(resolved, root);
}

bool RemoveFile(const std::string& path) {
    if (!AllowChange("remove " + path)) return false;
    // A link goes itself, whether or not it leads anywhere; a folder is no file.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (S_ISLNK(st.st_mode)) ForgetResolvedFolders();
    return ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (!AllowChange("rename " + from + " " + to)) return false;
    ForgetResolvedFoldersIfNoFile(from);
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace sp::platform

// ---- The program, attributes, times, copies and folders ------------------------

namespace sp::platform {

bool OwnProgramPath(std::string* path) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < buffer.size()) {
            path->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool ListedFileSize64(const std::string& path, uint64_t* size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

uint32_t GetAttributes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return kInvalidAttributes;
    const uint32_t writable = (st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly;
    if (S_ISDIR(st.st_mode)) return kAttrDirectory | writable;
    return writable ? kAttrReadOnly : kAttrArchive;
}

uint32_t PermissionBits(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return kInvalidAttributes;
    return static_cast<uint32_t>(st.st_mode & 07777);
}

bool SetPermissionBits(const std::string& path, uint32_t bits) {
    if (!AllowChange("attributes " + path)) return false;
    if (IsLink(path)) return true;
    return chmod(path.c_str(), static_cast<mode_t>(bits & 07777)) == 0;
}

bool SetAttributes(const std::string& path, uint32_t attributes) {
    if (!AllowChange("attributes " + path)) return false;
    if (IsLink(path)) return true;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    return chmod(path.c_str(), mode) == 0;
}

bool SetEntryAttributes(const std::string& path, uint32_t external_attributes,
                        uint16_t version_made_by) {
    if (!AllowChange("attributes " + path)) return false;
    if (IsLink(path)) return true;
    const unsigned host = version_made_by >> 8;
    const mode_t unix_mode = static_cast<mode_t>(external_attributes >> 16) & 07777;
    if (host == 3 && unix_mode != 0) return chmod(path.c_str(), unix_mode) == 0;
    return SetAttributes(path, external_attributes & 0xFF);
}

bool TakeOwnerOf(const std::string& model, const std::string& path) {
    struct stat want, have;
    if (::lstat(model.c_str(), &want) != 0 || ::lstat(path.c_str(), &have) != 0) return false;
    // A folder reached through a link passes on the owner of the folder itself.
    if (S_ISLNK(want.st_mode)) {
        struct stat followed;
        if (::stat(model.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode)) want = followed;
    }
    if (want.st_uid == have.st_uid && want.st_gid == have.st_gid) return true;
    if (!AllowChange("owner " + path)) return false;
    return ::lchown(path.c_str(), want.st_uid, want.st_gid) == 0;
}

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr int64_t kSeconds1601To1970 = 11644473600LL;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeap(year)) ? 29 : kDays[month - 1];
}

// Days from 1601-01-01 to the first of `month` of `year` (proleptic Gregorian).
int64_t DaysSince1601(int year, int month, int day) {
    const int64_t y = year - 1601;
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m)
        days += DaysInMonth(year, m);
    return days + day - 1;
}

FileTime FromTimespec(const struct timespec& ts) {
    FileTime t;
    t.value = static_cast<uint64_t>(ts.tv_sec + kSeconds1601To1970) * kTicksPerSecond +
              static_cast<uint64_t>(ts.tv_nsec / 100);
    return t;
}

}  // namespace

bool CalendarToFileTime(const CalendarTime& c, FileTime* out) {
    if (c.year < 1601 || c.year > 30827 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59)
        return false;
    const int64_t seconds =
        DaysSince1601(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    out->value = static_cast<uint64_t>(seconds) * kTicksPerSecond;
    return true;
}

bool LocalToUniversal(FileTime local, FileTime* utc) {
    const int64_t seconds =
        static_cast<int64_t>(local.value / kTicksPerSecond) - kSeconds1601To1970;
    const uint64_t fraction = local.value % kTicksPerSecond;
    const time_t as_utc = static_cast<time_t>(seconds);
    struct tm fields;
    if (gmtime_r(&as_utc, &fields) == nullptr) return false;
    fields.tm_isdst = -1;  // let the zone rules decide, as the system would
    errno = 0;
    const time_t utc_seconds = mktime(&fields);
    if (utc_seconds == static_cast<time_t>(-1) && errno != 0) return false;
    if (utc_seconds + kSeconds1601To1970 < 0) return false;
    utc->value =
        static_cast<uint64_t>(utc_seconds + kSeconds1601To1970) * kTicksPerSecond + fraction;
    return true;
}

bool SetFileTimes(const File& file, FileTime time) {
    if (!AllowChange("times")) return false;
    if (TakeFault(nullptr, &Faults().fail_set_times)) return false;
    if (!file.IsOpen() || time.value < static_cast<uint64_t>(kSeconds1601To1970) * kTicksPerSecond)
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    const uint64_t since_1970 =
        time.value - static_cast<uint64_t>(kSeconds1601To1970) * kTicksPerSecond;
    times[1].tv_sec = static_cast<time_t>(since_1970 / kTicksPerSecond);
    times[1].tv_nsec = static_cast<long>(since_1970 % kTicksPerSecond) * 100;
    return futimens(Fd(file), times) == 0;
}

bool GetLastWriteTime(const std::string& path, FileTime* time) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *time = FromTimespec(st.st_mtim);
    return true;
}

namespace {

// The content, mode and times of `from` as a new file `to` (replacing one).
bool CopyContent(const std::string& from, const std::string& to, bool* written);

// Copies, and removes what it wrote when the copy fails half-way (a full disk):
// a half-made copy is never left behind.
bool CopyContentOrNothing(const std::string& from, const std::string& to) {
    // A link is copied as a link: what it leads to is never read.
    std::string text;
    if (ReadLink(from, &text)) {
        ::unlink(to.c_str());
        ForgetResolvedFolders();
        struct stat st;
        if (::symlink(text.c_str(), to.c_str()) != 0) return false;
        // The link's owner where the run may give it; its own run's otherwise.
        if (::lstat(from.c_str(), &st) == 0) {
            [[maybe_unused]] const int owned = ::lchown(to.c_str(), st.st_uid, st.st_gid);
        }
        return true;
    }
    bool written = false;
    if (CopyContent(from, to, &written)) return true;
    if (written) ::unlink(to.c_str());
    return false;
}

bool CopyContent(const std::string& from, const std::string& to, bool* written) {
    // Plain system calls, so that the faults of the other file calls stay theirs.
    const int in = OpenRegularToRead(from);
    if (in < 0) return false;
    File source(in);
    struct stat st;
    if (fstat(in, &st) != 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return false;
    *written = true;
    File target(out);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The owner and group where the run may give them (a run as root restoring a
    // service account's file), before the mode: a change of owner clears the
    // set-user-ID and set-group-ID bits. An ordinary user's copy stays its own.
    [[maybe_unused]] const int owned = fchown(out, st.st_uid, st.st_gid);
    return fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0;
}

}  // namespace

bool CopyFileOver(const std::string& from, const std::string& to) {
    if (!AllowChange("copy " + from + " " + to)) return false;
    if (TakeFault(&Faults().skip_copies, &Faults().fail_copies)) return false;
    return CopyContentOrNothing(from, to);
}

bool LinkOrCopyFile(const std::string& from, const std::string& to) {
    if (!AllowChange("copy " + from + " " + to)) return false;
    if (TakeFault(&Faults().skip_copies, &Faults().fail_copies)) return false;
    // A named pipe or a device is no file to keep: a copy could not put it back.
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    ::unlink(to.c_str());
    return ::link(from.c_str(), to.c_str()) == 0 || CopyContentOrNothing(from, to);
}

bool CreateFolder(const std::string& path) {
    if (!AllowChange("mkdir " + path)) return false;
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool RemoveEmptyFolder(const std::string& path) {
    if (!AllowChange("rmdir " + path)) return false;
    ForgetResolvedFolders();
    return ::rmdir(path.c_str()) == 0;
}

namespace {

// Copies the folder `from` as the new folder `to`, everything in it included.
bool CopyTree(const std::string& from, const std::string& to) {
    struct stat st;
    std::vector<std::string> names;
    if (::stat(from.c_str(), &st) != 0 || !ListFolder(from, &names) ||
        ::mkdir(to.c_str(), 0700) != 0)
        return false;
    for (const std::string& name : names) {
        const std::string source = from + '/' + name, copy = to + '/' + name;
        struct stat entry;
        if (::lstat(source.c_str(), &entry) != 0) return false;
        if (S_ISDIR(entry.st_mode) ? !CopyTree(source, copy) : !CopyContentOrNothing(source, copy))
            return false;
    }
    [[maybe_unused]] const int owned = ::chown(to.c_str(), st.st_uid, st.st_gid);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0 &&
           ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

// Removes `folder` with everything in it; false when something stays.
bool RemoveTree(const std::string& folder) {
    std::vector<std::string> names;
    bool removed = ListFolder(folder, &names);
    for (const std::string& name : names) {
        const std::string path = folder + '/' + name;
        struct stat st;
        const bool is_folder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        removed = (is_folder ? RemoveTree(path) : ::unlink(path.c_str()) == 0) && removed;
    }
    return ::rmdir(folder.c_str()) == 0 && removed;
}

void TakeReason(std::string* reason, int error) {
    if (reason != nullptr) *reason = std::strerror(error);
}

}  // namespace

bool MoveFolder(const std::string& from, const std::string& to, std::string* reason) {
    if (!AllowChange("move " + from + " " + to)) {
        TakeReason(reason, EIO);
        return false;
    }
    struct stat st;
    if (!FolderExists(from)) {
        TakeReason(reason, ENOENT);
        return false;
    }
    if (lstat(to.c_str(), &st) == 0) {
        TakeReason(reason, EEXIST);
        return false;
    }
    ForgetResolvedFolders();
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) {
        TakeReason(reason, errno);
        return false;
    }
    // Another file system: a copy, on the disk before the original goes.
    errno = 0;
    if (!CopyTree(from, to)) {
        TakeReason(reason, errno != 0 ? errno : EIO);
        RemoveTree(to);
        return false;
    }
    ::sync();
    RemoveTree(from);
    return true;
}

bool CreateUniqueTempFile(const std::string& folder, std::string* path) {
    if (!AllowChange("create-temp " + folder)) return false;
    static const char kHex[] = "0123456789ABCDEF";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned start = static_cast<unsigned>(now.tv_nsec / 1000 + now.tv_sec) & 0xFFFF;
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    for (unsigned i = 0; i < 0x10000; ++i) {
        unsigned number = (start + i) & 0xFFFF;
        if (number == 0) continue;
        std::string digits;
        for (unsigned n = number; n != 0; n >>= 4)
            digits.insert(digits.begin(), kHex[n & 15]);
        std::string candidate = base + "wz" + digits + ".tmp";
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            *path = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void PreferLargePages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
    // Only whole large pages inside the buffer can be had.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(data);
    const uintptr_t from = (start + kLarge - 1) & ~(kLarge - 1),
                    to = (start + size) & ~(kLarge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace sp::platform
