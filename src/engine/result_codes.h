// The outcome of every file operation of an update run, and the texts that
// belong to each outcome: the installer's own, from the message catalogue
// (ResultTexts), and a plain English reason for the vendor's tools
// (ResultReason).
#pragma once

#include <cstdint>
#include <string>

namespace sp {

using ResultCode = int32_t;

constexpr ResultCode ResultOk = 0;
constexpr ResultCode ResultCorruptPatch = -1;
constexpr ResultCode ResultOldFileBad = -2;
constexpr ResultCode ResultOldFileSize = -3;
constexpr ResultCode ResultOldFileNotExist = -4;
constexpr ResultCode ResultOldFileOpen = -5;
constexpr ResultCode ResultOldFileRead = -6;
constexpr ResultCode ResultCannotDelete = -9;
constexpr ResultCode ResultFileAlreadyDeleted = -10;  // a skip for the list walker
constexpr ResultCode ResultKeyFileBad = -11;
constexpr ResultCode ResultKeyFileNotExist = -12;
constexpr ResultCode ResultNewFileOpen = -15;
constexpr ResultCode ResultNewFileWrite = -16;
constexpr ResultCode ResultNothingToBackUp = -17;  // a skip for the list walker
constexpr ResultCode ResultAlreadyPatched = -50;   // a skip for the entry walker
constexpr ResultCode ResultEntryUnreadable = -100;
// An entry name or list line that would lead outside the target folder (absolute,
// with a drive, or climbing with ".."): the package is not to be trusted with it.
// Told as such (ErrPlaceOutside), not as damaged update data.
constexpr ResultCode ResultUnsafePath = -101;
// The place of a file cannot take new content (place_check.h): a folder has its
// name, a file stands where its folder must be, this user may not change it, it is
// immutable or read-only, or another program holds it open.
constexpr ResultCode ResultPlaceIsFolder = -102;
constexpr ResultCode ResultPlaceNeedsFolder = -103;
constexpr ResultCode ResultPlaceNotWritable = -104;
constexpr ResultCode ResultPlaceProtected = -105;
constexpr ResultCode ResultPlaceInUse = -106;
// A folder of delete.dirs still holds something that the update does not remove
// (a user's own file): its texts name the folder and the first such file.
constexpr ResultCode ResultFolderNotEmpty = -107;

// The texts of a code: PromptText for the Abort / Retry / Ignore box of a
// failure, ResultText for the log. For ResultOk and the skips only ResultText is
// defined. `offending_path` is the full path the operation worked on.
struct ResultMessages {
    std::string prompt;
    std::string result;
};
ResultMessages ResultTexts(ResultCode code, const std::string& offending_path);

// A short reason in plain English, lower case and without a full stop, for a tool
// that reports a failure of a file operation on a line of its own ("the file is
// missing"). It never comes from the package's message catalogue, so it reads
// the same whatever texts a package carries. The reasons are those of a dry run,
// which writes nothing: ResultNewFileWrite there means that the memory for the
// rebuilt file could not be had. Codes without a reason of their own, ResultOk
// and the skips among them, give "failed".
const char* ResultReason(ResultCode code);

}  // namespace sp
