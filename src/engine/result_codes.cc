/*
 * Turns the Result of a file operation into its texts: a prompt for the Abort / Retry / Ignore box
 * and a result for the log, both from the message catalogue, and a fixed English reason that needs
 * no catalogue. Most failures pair a long description, followed by the ErrOffendingFile text and
 * the path, with a short text. Place failures use one text for both. Two cases look at the disk on
 * each call: a file in use adds the programs that hold it, and a folder that is not empty names
 * the first file found in it.
 */
#include "engine/result_codes.h"

#include <algorithm>
#include <vector>

#include "engine/paths.h"
#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

namespace {

// Description + line break + ErrOffendingFile + the path.
std::string WithOffendingFile(Msg description, const std::string& path) {
    // The line break puts the ErrOffendingFile text and the path on a line of their own below the
    // description.
    return Message(description) + "\r\n" + Message(Msg::ErrOffendingFile) + path;
}

// The prompt gets the long description with the path; the result gets only the short text.
ResultMessages Failure(Msg description, Msg short_text, const std::string& path) {
    return {WithOffendingFile(description, path), Message(short_text)};
}

// A failure told by one text, which says what to do too.
ResultMessages PlaceFailure(Msg text, const std::string& path) {
    return {WithOffendingFile(text, path), Message(text)};
}

// The first file (in name order, searched depth first) that keeps `folder` from
// being removed; the folder itself when it holds no file (or cannot be read).
std::string FirstFileIn(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be listed or holds nothing is named itself, so the text always names
    // some path.
    if (!platform::ListFolder(folder, &names) || names.empty()) return folder;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string inner = JoinPath(folder, name);
        // Names are tried in sorted order, and the first that is not a real folder wins. A link to
        // a folder counts as a file, so the search never follows a link. For example, names {"c",
        // "a.txt", "b"} sort to a.txt, b, c, and a.txt is returned if it is a file.
        if (!platform::FolderExists(inner) || platform::IsLink(inner)) return inner;
    }
    // Every name is a folder, so only the first is searched. For example, with folders {"y", "x"}
    // the search goes into x, and an empty x is returned itself.
    return FirstFileIn(JoinPath(folder, names.front()));
}

// A file in use: the texts name the programs that hold it where the system
// can tell, so that the user knows what to close before Retry. Asked at each
// failure, so that a Retry's box shows who holds the file then.
ResultMessages InUseFailure(const std::string& path) {
    ResultMessages texts = PlaceFailure(Msg::ErrPlaceInUse, path);
    // With no names found, the plain place texts are returned unchanged.
    const std::string names = platform::ProgramsHoldingFile(path);
    if (names.empty()) return texts;
    const std::string held_by = FormatText(Message(Msg::ErrInUseBy), {names});
    // The prompt takes the names on a new line; the log result takes them after a space, so it
    // stays on one line.
    texts.prompt += "\r\n" + held_by;
    texts.result += " " + held_by;
    return texts;
}

}  // namespace

ResultMessages ResultTexts(Result code, const std::string& path) {
    switch (code) {
        case Result::kOk:
            return {std::string(), Message(Msg::ErrOK)};
        // A damaged patch and an unreadable entry share one pair of texts, as do a wrong file and
        // a wrong size below.
        case Result::kCorruptPatch:
        case Result::kEntryUnreadable:
            return Failure(Msg::ErrDescCorruptPatch, Msg::ErrCorruptPatch, path);
        case Result::kOldFileBad:
        case Result::kOldFileSize:
            return Failure(Msg::ErrDescOldFileBad, Msg::ErrOldFileBad, path);
        case Result::kOldFileNotExist:
            return Failure(Msg::ErrDescOldFileNotExist, Msg::ErrOldFileNotExist, path);
        case Result::kOldFileOpen:
            return Failure(Msg::ErrDescOldFileOpen, Msg::ErrOldFileOpen, path);
        case Result::kOldFileRead:
            return Failure(Msg::ErrDescOldFileRead, Msg::ErrOldFileRead, path);
        case Result::kCannotDelete:
            // The prompt says what went wrong; the log line also names the path.
            return {Message(Msg::ErrDescCannotDelete),
                    WithOffendingFile(Msg::ErrDescCannotDelete, path)};
        case Result::kFileAlreadyDeleted:
        case Result::kNothingToBackUp:
            return {std::string(), Message(Msg::ErrFileAlreadyDeleted)};
        case Result::kKeyFileBad:
            return Failure(Msg::ErrDescKeyFileBad, Msg::ErrKeyFileBad, path);
        case Result::kKeyFileNotExist:
            return Failure(Msg::ErrDescKeyFileNotExist, Msg::ErrKeyFileNotExist, path);
        case Result::kNewFileOpen:
            return Failure(Msg::ErrDescNewFileOpen, Msg::ErrNewFileOpen, path);
        case Result::kNewFileWrite:
            return Failure(Msg::ErrDescNewFileWrite, Msg::ErrNewFileWrite, path);
        case Result::kAlreadyPatched:
            return {std::string(), Message(Msg::ErrAlreadyPatched)};
        case Result::kPlaceIsFolder:
            return PlaceFailure(Msg::ErrPlaceIsFolder, path);
        case Result::kPlaceNeedsFolder:
            return PlaceFailure(Msg::ErrPlaceNeedsFolder, path);
        case Result::kPlaceNotWritable:
            return PlaceFailure(Msg::ErrPlaceNotWritable, path);
        case Result::kPlaceProtected:
            return PlaceFailure(Msg::ErrPlaceProtected, path);
        case Result::kPlaceInUse:
            return InUseFailure(path);
        case Result::kUnsafePath:
            return PlaceFailure(Msg::ErrPlaceOutside, path);
        // Both texts are the same, formatted with the folder and the first file that FirstFileIn
        // finds on the disk at this call.
        case Result::kFolderNotEmpty: {
            const std::string text =
                FormatText(Message(Msg::MsgFolderKeptBy), {path, FirstFileIn(path)});
            return {text, text};
        }
        // Every Result value has a case above, so only a value outside the enum gets two empty
        // texts.
        default:
            return {std::string(), std::string()};
    }
}

// Each reason is a string literal, so the pointer stays valid for the whole program.
const char* ResultReason(Result code) {
    switch (code) {
        case Result::kCorruptPatch:
            return "the patch is damaged";
        case Result::kOldFileBad:
            return "the installed file is not the version the patch needs";
        case Result::kOldFileSize:
            return "the installed file has the wrong size";
        case Result::kOldFileNotExist:
            return "the file is missing";
        case Result::kOldFileOpen:
            return "the file cannot be opened";
        case Result::kOldFileRead:
            return "the file cannot be read (or is 2 GiB or more)";
        case Result::kNewFileWrite:
            return "not enough memory";
        case Result::kEntryUnreadable:
            return "the package entry cannot be read";
        case Result::kUnsafePath:
            return "the name leads outside the folder";
        case Result::kPlaceIsFolder:
            return "a folder is in the way";
        case Result::kPlaceNeedsFolder:
            return "a file stands where its folder must be";
        case Result::kPlaceNotWritable:
            return "no permission to replace the file";
        case Result::kPlaceProtected:
            return "the file or its folder is immutable or read-only";
        case Result::kPlaceInUse:
            return "the file is in use by another program";
        case Result::kFolderNotEmpty:
            return "the folder holds files that the update does not remove";
        // kOk, the skips, kCannotDelete, both key-file codes and kNewFileOpen have no case here
        // and give "failed".
        default:
            return "failed";
    }
}

}  // namespace sp
