// Paths of an update run: joining, the target of a package entry, and the check
// that keeps every change inside the target folder.
#pragma once

#include <string>

namespace sp {

// `folder` + separator + `relative`; the separator is added only when `folder`
// does not already end with one.
std::string JoinPath(const std::string& folder, const std::string& relative);

// The entry name as shown in the log: every "/" becomes the system's separator,
// then everything up to and including the first separator is removed
// ("update/sub/file.dat" gives sub\file.dat; a name without one is kept whole).
std::string EntryDisplayPath(const std::string& name);

// The file an entry stands for: the name with "/" turned into the separator and
// its first `prefix_length` characters ("update" or "add") dropped, appended to
// `target_folder` (the rest brings its own separator).
std::string EntryTargetPath(const std::string& target_folder, const std::string& name,
                            size_t prefix_length);

// Removes one trailing path separator, if there is one.
std::string WithoutTrailingSeparator(const std::string& path);

// The folder part of a path: up to and including its last separator (or ":" on
// Windows); empty when there is none.
std::string FolderPart(const std::string& path);

// True when `relative` (the part of an entry name or list line that is appended
// to the target folder) stays inside that folder: it is not empty, does not start
// with a separator, holds no zero byte, has no component "..", and on Windows
// carries no drive or stream (":") and no component made only of dots and blanks
// that the system would read as "..". Both "/" and "\" count as separators here.
bool IsInsideRelativePath(const std::string& relative);

// Where a backup kept under the setting BackupPath goes: a relative path inside
// `target_folder` (IsInsideRelativePath), or an absolute one ("/var/..." on
// POSIX; "C:\..." or "\\server\share\..." on Windows); with this system's
// separators and without a trailing one. Empty for anything else (a path that climbs out of the
// folder, one relative to a drive's current folder, a zero byte).
std::string KeptBackupPath(const std::string& target_folder, const std::string& backup_path);

// How an operation takes a symbolic link that a path names: as the link itself
// (backed up, replaced, deleted and restored as a link, what it leads to never
// touched), or followed to the content it leads to (patching, the version check).
enum class LastLink { kAsLink, kFollowed };

// The full path of the list line `relative` in `target_folder` when it stays
// there, by its name (IsInsideRelativePath) and on the disk: no link on its way
// (a symbolic link; on Windows a junction too) leads out of the folder, nor the
// link it names when that is followed. Empty when it does not.
std::string PathInTarget(const std::string& target_folder, const std::string& relative,
                         LastLink last);

// The same for the file of a package entry (EntryTargetPath).
std::string EntryPathInTarget(const std::string& target_folder, const std::string& name,
                              size_t prefix_length, LastLink last);

// The same for a full path that the run made from the target folder.
bool StaysInTarget(const std::string& target_folder, const std::string& path, LastLink last);

}  // namespace sp
