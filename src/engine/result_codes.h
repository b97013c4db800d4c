// The outcome of every file operation of an update run, and the texts that
// belong to each outcome: the installer's own, from the message catalogue
// (ResultTexts), and a plain English reason for the vendor's tools
// (ResultReason).
#pragma once

#include <cstdint>
#include <string>

namespace sp {

// The outcome of one file operation. The numbers are those the operations have
// always had; nothing stores or shows them.
enum class Result : int32_t {
    kOk = 0,
    kCorruptPatch = -1,
    kOldFileBad = -2,
    kOldFileSize = -3,
    kOldFileNotExist = -4,
    kOldFileOpen = -5,
    kOldFileRead = -6,
    kCannotDelete = -9,
    kFileAlreadyDeleted = -10,  // a skip for the list walker
    kKeyFileBad = -11,
    kKeyFileNotExist = -12,
    kNewFileOpen = -15,
    kNewFileWrite = -16,
    kNothingToBackUp = -17,  // a skip for the list walker
    kAlreadyPatched = -50,   // a skip for the entry walker
    kEntryUnreadable = -100,
    // An entry name or list line that would lead outside the target folder (absolute,
    // with a drive, or climbing with ".."): the package is not to be trusted with it.
    // Told as such (ErrPlaceOutside), not as damaged update data.
    kUnsafePath = -101,
    // The place of a file cannot take new content (place_check.h): a folder has its
    // name, a file stands where its folder must be, this user may not change it, it is
    // immutable or read-only, or another program holds it open.
    kPlaceIsFolder = -102,
    kPlaceNeedsFolder = -103,
    kPlaceNotWritable = -104,
    kPlaceProtected = -105,
    kPlaceInUse = -106,
    // A folder of delete.dirs still holds something that the update does not remove
    // (a user's own file): its texts name the folder and the first such file.
    kFolderNotEmpty = -107,
};

// The texts of a code: PromptText for the Abort / Retry / Ignore box of a
// failure, ResultText for the log. For Result::kOk and the skips only ResultText is
// defined. `offending_path` is the full path the operation worked on.
struct ResultMessages {
    std::string prompt;
    std::string result;
};
ResultMessages ResultTexts(Result code, const std::string& offending_path);

// A short reason in plain English, lower case and without a full stop, for a tool
// that reports a failure of a file operation on a line of its own ("the file is
// missing"). It never comes from the package's message catalogue, so it reads
// the same whatever texts a package carries. The reasons are those of a dry run,
// which writes nothing: Result::kNewFileWrite there means that the memory for the
// rebuilt file could not be had. Codes without a reason of their own, Result::kOk
// and the skips among them, give "failed".
const char* ResultReason(Result code);

}  // namespace sp
