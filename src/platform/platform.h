// The operating-system layer: every service of the system that the rest of the
// program needs goes through the plain functions of this header. There are two
// implementations, win32/ (the Win32 A-functions) and posix/ (our mappings onto
// POSIX); CMake compiles one of them. Nothing outside src/platform includes
// <windows.h> or a POSIX header, except the Win32 wizard.
//
// Paths are 8-bit strings in the system's code page (ANSI on Windows, bytes on
// POSIX). Sizes are 32-bit where the update engine's design says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sp::platform {

// The path separator of this system: '\\' on Windows, '/' on POSIX.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// ---- Why a call failed ------------------------------------------------------

// What kept a call from doing its work.
enum class FailureCause {
    kSystem,    // the system refused: Failure::system_code says why
    kIsFolder,  // a folder where a file was to be read
    kNotAFile,  // neither a file nor a folder (a device, a pipe, a socket)
    kTooLarge,  // 2 GiB or more, where a whole file was to be read
    kChanged,   // the file ended before its size was read, or grew meanwhile
};

// A failed call: what it was doing, on which path, and why. The calls that say
// so below record one for the calling thread when they fail, as the C library
// keeps errno: a caller that wants the reason takes LastFailure() right after
// the failed call, on the same thread. A call that succeeds leaves the record as
// it was. Kept per thread rather than passed out so that the many callers that
// need only true or false keep their calls as they are.
struct Failure {
    const char* operation = "";  // "open", "size", "read", "list"
    std::string path;            // empty for a call on an open file's handle
    FailureCause cause = FailureCause::kSystem;
    int system_code = 0;  // errno on POSIX, GetLastError() on Windows; 0 unless kSystem
};

// The last failure recorded on this thread.
const Failure& LastFailure();

// Empties this thread's record (its operation becomes ""), so that a caller of a
// function that makes several calls, some of which record nothing when they
// fail, can tell whether one of them recorded why.
void ClearLastFailure();

// The system's own words for a Failure's system_code (POSIX: the C library's
// text, "No such file or directory"; Windows: the system's message, without its
// full stop). Empty for 0.
std::string SystemText(int code);

// An open file handle. Moves, never copies; closes itself when destroyed.
class File {
  public:
    File() = default;
    explicit File(intptr_t native) : native_(native) {}
    ~File() { Close(); }
    File(File&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return native_ != kInvalid; }
    intptr_t native() const { return native_; }
    void Close();

  private:
    static constexpr intptr_t kInvalid = -1;  // also INVALID_HANDLE_VALUE
    intptr_t native_ = kInvalid;
};

// Opens an existing file for reading. Others may read it meanwhile but not write
// it; on Windows the open fails while another process has the file open for
// writing. Returns a closed File on any failure (missing file, a folder, access),
// recorded as "open" (kIsFolder for a folder, kNotAFile for anything else that is
// no file).
File OpenForReading(const std::string& path);

// Creates the file for writing, replacing any content; others may read it.
// Returns a closed File on failure.
File CreateForWriting(const std::string& path);

// The file's size in bytes, low 32 bits. False when the size cannot be taken
// (recorded as "size").
bool FileSize32(const File& file, uint32_t* size);

// The file's whole size in bytes. False when it cannot be taken (recorded as
// "size").
bool FileSize64(const File& file, uint64_t* size);

// Moves the file position to `offset` bytes from the start. False on failure.
bool SeekFile(const File& file, uint32_t offset);

// Reads up to `count` bytes at the file position. Returns the number read,
// 0 at the end of the file, or -1 on an error (recorded as "read").
int64_t ReadFileSome(const File& file, void* buffer, uint32_t count);

// Writes up to `count` bytes at the file position. Returns the number written
// (which may be short), or -1 on an error.
int64_t WriteFileSome(const File& file, const void* buffer, uint32_t count);

// Reads `size` bytes at the file position into `buffer`, going on after short
// reads. Returns the number of bytes read: `size`, or fewer when the file ended
// or a read failed first (either way the content is not all there).
uint32_t ReadFileFully(const File& file, void* buffer, uint32_t size);

// Writes `size` bytes of `buffer` at the file position, going on after short
// writes. Returns the number of bytes written: `size`, or fewer when a write
// failed (a full disk).
uint32_t WriteFileFully(const File& file, const void* buffer, uint32_t size);

// Reads a whole file into `out`. False (and `out` unspecified) on any failure,
// recorded with the path: the open's, the size's or a read's, kTooLarge for a
// file of 2 GiB or more, kChanged for one that ended early or grew meanwhile.
bool ReadWholeFile(const std::string& path, std::string* out);

// Writes `data` as the whole content of `path`, replacing it. False on failure;
// a failed write may leave a partial file, which the caller removes.
bool WriteWholeFile(const std::string& path, std::string_view data);

// True when a file (not a folder) exists at `path`.
bool FileExists(const std::string& path);

// True when a folder (not a file) exists at `path`.
bool FolderExists(const std::string& path);

// True when a file or a symbolic link (leading anywhere or nowhere) has the name
// `path`; a folder is neither.
bool FileOrLinkExists(const std::string& path);

// True when `path` is a symbolic link (never on Windows, where the installer
// makes none).
bool IsLink(const std::string& path);

// The target text of the symbolic link `path`. False when it is none.
bool ReadLink(const std::string& path, std::string* text);

// Makes `path` a symbolic link to `text`. False on failure, and always on
// Windows.
bool CreateLink(const std::string& text, const std::string& path);

// The permission bits of a file (POSIX: st_mode & 07777; Windows: its read-only
// attribute); kInvalidAttributes when there is no file.
uint32_t PermissionBits(const std::string& path);

// Gives a file the permission bits that PermissionBits read (a symbolic link is
// left alone). False on failure.
bool SetPermissionBits(const std::string& path, uint32_t bits);

// True when `a` and `b` are the same to a reader: two links with one target
// text, or two files with the same content and attributes (on POSIX the same
// permission bits). False when either cannot be read.
bool SameFile(const std::string& a, const std::string& b);

// True when `path`, with every link on its way resolved (symbolic links; on
// Windows junctions and other reparse points too), stays in `folder` or below
// it. The part of `path` that does not exist yet is judged by its nearest
// existing folder, and a last link that leads nowhere by the folder holding it.
// False when it leads elsewhere or `folder` cannot be resolved.
bool ResolvesInside(const std::string& folder, const std::string& path);

// Deletes a file. False on failure.
bool RemoveFile(const std::string& path);

// Renames a file, replacing any file at `to`. False on failure.
bool RenameFile(const std::string& from, const std::string& to);

// What keeps a new file from taking the name `path` by a rename in the folder that
// holds it, as far as can be told without changing anything.
enum class PlaceProblem {
    kNone,
    kFolderInTheWay,  // a folder has the name
    kFileInTheWay,    // `folder` is no folder (a file stands where one is needed)
    kNoPermission,    // this user may not change the name (or make names in `folder`)
    kProtected,       // the file or `folder` is immutable or on a read-only file system
    kInUse,           // another program holds the file open without sharing it (Windows)
};

// Checks the place `path` in `folder`, the nearest folder on its way that exists
// (its own folder once that is there): the name is free or names a file or link
// that this user may replace there. A file of the fault plan's `locked` is
// protected. Windows: a read-only attribute is no problem (the replacement clears
// it), and the rights of a folder are left to the write itself.
PlaceProblem CheckPlace(const std::string& folder, const std::string& path);

// False when this user lacks the rights to make and change files in `folder`,
// rights that another user (an administrator) may have: a folder of Program
// Files, a folder of another user. True otherwise, also where something else
// will stop the run (a read-only disk, a folder that is not there). Nothing of
// the folder changes (Windows asks by opening a new file there that goes when
// it is closed, as only that tells what the system will allow).
bool MayChangeFolder(const std::string& folder);

// The programs that hold the file `path` open, as far as the system can tell
// (Windows: the Restart Manager, where it is there), each as its name and
// process number, "Demo App (process 4412), Notepad (process 77)"; empty when
// the system names none.
std::string ProgramsHoldingFile(const std::string& path);

// ---- The program itself -------------------------------------------------------

// How a start of this program with an administrator's rights went.
enum class ElevatedStart {
    kStarted,      // it runs: wait for it with WaitForProgram
    kDeclined,     // the user said no when the system asked
    kUnavailable,  // the system has no such start (POSIX), or it failed
};

// Starts `program` again with the rights of an administrator (Windows: the
// "runas" verb, for which the system asks the user) and `arguments`. On
// kStarted `*process` is what WaitForProgram waits on.
ElevatedStart StartElevated(const std::string& program, const std::string& arguments,
                            intptr_t* process);

// Waits up to `milliseconds` for the end of a program that StartElevated
// started: true once it has ended, with its exit code (and the process is
// released then).
bool WaitForProgram(intptr_t process, int milliseconds, int* exit_code);

// The full path of the running program's own file; no length limit. False when
// the system cannot tell.
bool OwnProgramPath(std::string* path);

// ---- Sizes, attributes and times --------------------------------------------

// The size of the file at `path` as the folder listing gives it, low 32 bits.
// False when no file (a folder does not count) is found there.
bool ListedFileSize32(const std::string& path, uint32_t* size);

// The whole size of the file at `path`, 64 bits. False when no file is there.
bool ListedFileSize64(const std::string& path, uint64_t* size);

// Windows file attribute bits. On POSIX they map onto permission bits: archive
// alone (0x20) means the owner may write; read-only (0x01) means no write bits;
// hidden and system have no effect.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The attributes of a file or folder, or kInvalidAttributes when there is none.
uint32_t GetAttributes(const std::string& path);

// Sets the attributes of a file. False on failure. A symbolic link has none of
// its own: it is left alone (and what it leads to is never touched).
bool SetAttributes(const std::string& path, uint32_t attributes);

// Gives a written file the attributes that a ZIP entry carries: on Windows the
// 32-bit external attributes as stored; on POSIX the permission bits of an entry
// made on Unix (host 3 in `version_made_by`, st_mode in the upper 16 bits), else
// read-only or not from the low byte. False on failure.
bool SetEntryAttributes(const std::string& path, uint32_t external_attributes,
                        uint16_t version_made_by);

// Gives `path` (a file or a link, which is not followed) the owner and group of
// `model` (a file or link as it is, a folder as its links lead) when they
// differ. POSIX: only a privileged run may give a file away, so a run as an
// ordinary user keeps its own owner where it cannot (false then, nothing
// changed). Windows: nothing to do, true (a file made in a folder takes the
// rights that the folder passes on, and a replacement keeps them).
bool TakeOwnerOf(const std::string& model, const std::string& path);

// A date and time by its calendar fields, as a ZIP entry stores it (unzip.h) and
// as the time conversions below take it. One record for both, so that no step
// between them shifts a field. Months count from 1 (January) to 12, days from 1,
// as people and the system write them; nothing here checks the fields, the
// conversions do.
struct CalendarTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// A point in time as 100-nanosecond intervals since 1601-01-01 (a Windows
// FILETIME), either in local time or in UTC depending on the step.
struct FileTime {
    uint64_t value = 0;
};

// The calendar time as a file time, without any time-zone shift. False when the
// fields do not form a valid calendar time (day 0, the 31st of a 30-day month,
// an hour of 24 or more, a month outside 1..12, a year before 1601).
bool CalendarToFileTime(const CalendarTime& calendar, FileTime* out);

// Takes `local` as this machine's local time and converts it to UTC.
bool LocalToUniversal(FileTime local, FileTime* utc);

// Sets the creation and the last-write time of an open file (the last-access
// time is left alone; POSIX has no creation time to set). False on failure.
bool SetFileTimes(const File& file, FileTime time);

// The last-write time of a file, in UTC. False when there is no such file.
bool GetLastWriteTime(const std::string& path, FileTime* time);

// ---- Files and folders --------------------------------------------------------

// Copies a file over `to`, replacing any file there, with its content and its
// last-write time (on POSIX also its permission bits and, where the run may give
// them, its owner and group; callers that need the attributes set them
// themselves). A read-only `to` makes the copy fail on
// Windows. False on failure.
bool CopyFileOver(const std::string& from, const std::string& to);

// Gives `to` the content of `from` as it is now, to keep as a backup: on POSIX a
// second name of the same file (a hard link) where the file system allows it,
// which copies and flushes no data (sound because the program never writes a
// file in place: it replaces it under its name); else, and on Windows, a copy as
// CopyFileOver makes. Replaces a file at `to`. False on failure, and for what is
// no file (a named pipe, a device).
bool LinkOrCopyFile(const std::string& from, const std::string& to);

// Makes the file `path` one that can be replaced or removed: on Windows its
// read-only attribute goes; on POSIX, where a file's own mode does not matter
// for that, nothing changes (a backup that is a second name shares the mode).
void AllowReplacing(const std::string& path);

// Creates one folder; its parent must exist. False when it cannot be created or
// exists already.
bool CreateFolder(const std::string& path);

// Removes a folder only when it is empty. False on failure.
bool RemoveEmptyFolder(const std::string& path);

// Moves a folder to `to`, whose parent must exist (on Windows through the shell,
// which renames on a collision; on POSIX a `to` that exists fails). Callers
// check `to` first. A move to another file system or volume copies the folder
// (files with their modes, owners and times, links as links), flushes the
// copy, then removes the original; a copy that fails half-way is removed and
// the original stays. False on failure, with the system's reason in `reason`
// when given.
bool MoveFolder(const std::string& from, const std::string& to, std::string* reason = nullptr);

// Creates a new empty file in `folder` with a unique name of the form "wz" +
// hexadecimal digits + ".tmp" (one to four here and on Windows; Wine may give
// five) and returns its full path. False when none can be created.
bool CreateUniqueTempFile(const std::string& folder, std::string* path);

// ---- Registry and INI files ---------------------------------------------------

enum class RegistryRoot { kClassesRoot, kCurrentUser, kLocalMachine, kUsers };

// The root's name as a RegistryPath setting spells it ("HKEY_LOCAL_MACHINE").
const char* RegistryRootName(RegistryRoot root);

// The root of that name, which must be spelled exactly (in capitals). False for
// any other text.
bool RegistryRootNamed(const std::string& name, RegistryRoot* root);

// Reads a string value (REG_SZ only, up to its first zero byte) of `subkey` under
// `root`; an empty `value_name` reads the key's default value. False when the key
// or value is missing or of another type. Windows: both builds read the 32-bit
// view of the registry, as a 32-bit program does. On POSIX the registry stands in as
// exported .reg files, one per root, in $SELFPATCH_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/selfpatch/registry, else ~/.config/selfpatch/registry.
bool ReadRegistryString(RegistryRoot root, const std::string& subkey, const std::string& value_name,
                        std::string* out);

// Reads `key` of `section` of an INI file with the semantics of
// GetPrivateProfileStringA (names matched ignoring case, blanks around keys and
// values trimmed, one pair of matching quotes removed, first match wins, at most
// 2,047 characters). Empty when the section or key is missing.
std::string ReadIniString(const std::string& file, const std::string& section,
                          const std::string& key);

// ---- Shell, programs and time ---------------------------------------------------

// Opens a document, web address or "mailto:" address with the system's handler.
// False when no handler could be started; nothing is shown.
bool OpenWithShell(const std::string& target);

// Starts a program without waiting for it, in `working_folder`: `path` whole,
// without arguments (on Windows through the shell, so a document opens with its
// program). False when it could not be started (missing, not executable, no
// folder), with the system's reason in `reason`; nothing is shown.
bool StartProgram(const std::string& path, const std::string& working_folder, std::string* reason);

// The window that owns what the system shows when it cannot open or start what
// the two functions above hand it (on Windows the shell's error box): a window
// handle as an opaque value, 0 for none. The program's window sets it once it
// exists; POSIX has no such boxes and ignores it.
void SetShellOwnerWindow(intptr_t window);

// The local date in the user's short date format, a blank, and the local time in
// the user's time format.
std::string LocalDateTimeText();

// The user's folder for temporary files, without a trailing separator: TMPDIR
// (or /tmp) on POSIX, the system's temporary path of the user on Windows.
std::string UserTempFolder();

// ---- Memory ---------------------------------------------------------------------

// A buffer of `size` bytes that may not be had: null then, never an exception,
// so that a file too large for this machine fails its item, not the program.
std::unique_ptr<uint8_t[]> TryAllocate(size_t size);

// Asks the system to back the buffer of `size` bytes at `data` with large pages
// where it can: a buffer of many MiB is then first written with far fewer page
// faults. Only a request; where the system has no such thing nothing changes.
void PreferLargePages(void* data, size_t size);

// ---- Durable changes and the folder lock ------------------------------------

// Opens a file for appending at its end, creating it when it is missing; others
// may read it. Returns a closed File on failure.
File OpenForAppending(const std::string& path);

// Forces what was written to the open file onto the disk. False on failure.
bool FlushFile(const File& file);

// Forces the content of every file in `paths` onto the disk, with as few
// flushes as the system allows (on POSIX one flush of the file system that holds
// the first of them; on Windows each file is flushed). True also for none.
bool FlushFiles(const std::vector<std::string>& paths);

// Makes the names in `folder` (files created, renamed or removed there) durable;
// on Windows, where renames are written through, it does nothing. False on
// failure.
bool FlushFolder(const std::string& folder);

// Gives the file `from` the name `to` in one step, replacing the file there (a
// read-only `to` included on POSIX; callers clear it on Windows): at every
// instant `to` names either its old file or the new one, and the new name is
// written through to the disk on Windows. Both must be on one volume. False on
// failure, `to` then unchanged.
bool RenameOver(const std::string& from, const std::string& to);

// The names of the entries of `folder` (files and folders, without "." and
// ".."), in no particular order. False when the folder cannot be read whole
// (recorded as "list"): a listing cut short by an error is no listing.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);

// An exclusive lock of one folder for this process, released when the value is
// destroyed or reset. On POSIX an advisory `flock` on the folder itself (no file
// is put in the folder); on Windows a named mutex derived from the folder's full
// path.
class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(FolderLock&& other) noexcept : native_(other.native_) { other.native_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool IsHeld() const { return native_ != -1; }
    void Release();

  private:
    friend bool LockFolder(const std::string& folder, FolderLock* lock);
    intptr_t native_ = -1;
};

// Takes the lock of `folder` without waiting. False when another process (or
// another lock of this one) holds it, or the folder cannot be opened.
bool LockFolder(const std::string& folder, FolderLock* lock);

}  // namespace sp::platform
