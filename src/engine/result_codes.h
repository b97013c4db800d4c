// The outcome of every file operation of an update run, and the texts that
// belong to each outcome.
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
// Shown with the texts of a corrupt patch.
constexpr ResultCode ResultUnsafePath = -101;

// The texts of a code: PromptText for the Abort / Retry / Ignore box of a
// failure, ResultText for the log. For ResultOk and the skips only ResultText is
// defined. `offending_path` is the full path the operation worked on.
struct ResultMessages {
    std::string prompt;
    std::string result;
};
ResultMessages ResultTexts(ResultCode code, const std::string& offending_path);

}  // namespace sp
