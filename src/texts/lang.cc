/*
 * Names every message by its key, keeps built-in English texts for the optional messages, and
 * loads a package's message texts into a catalogue. kKeys is indexed by the Msg value and kBuiltIn
 * by the distance from kFirstOptionalMessage, so both follow Msg's order. LoadMessages fills the
 * entries in that order, falls back to the built-in text for an optional message left empty, and
 * puts the short error line in front of each composed description. Messages holds the one
 * catalogue of the process, which Message reads.
 */
#include "texts/lang.h"

#include "texts/key_value.h"

namespace sp {

namespace {

// Entry i is the key of the message whose value is i, spelled as a package writes it before the
// "=".
const char* const kKeys[kMessageCount] = {
    "PatchCorrupt",
    "WindowTitle",
    "GetPathFailed",
    "PathNotExist",
    "LogFailed",
    "LogStarted",
    "LogTargetFolder",
    "LogAborted",
    "LogFinishedOK",
    "LogFinishedWithErrors",
    "LogRunApplication",
    "LogBackingUpBegin",
    "LogUpdatingBegin",
    "LogSimulatingBegin",
    "LogAddingBegin",
    "LogCheckingBegin",
    "LogRestoringBegin",
    "LogDeletingBeginFiles",
    "LogDeletingBeginFolders",
    "LogUnknownVersion",
    "LogAlreadyNewVersion",
    "LogBackingUpFile",
    "LogUpdatingFile",
    "LogSimulatingFile",
    "LogAddingFile",
    "LogCheckingFile",
    "LogDeletingFile",
    "LogDeletingFolder",
    "LogRestoringFile",
    "StatusCheckingFiles",
    "StatusBackingupFiles",
    "StatusSimulatingFiles",
    "StatusPatchingFiles",
    "StatusAddingFiles",
    "StatusDeletingFiles",
    "StatusDeletingFolders",
    "StatusDeletingBackupFiles",
    "StatusDeletingBackupFolders",
    "StatusRestoringFiles",
    "StatusFinished",
    "MsgFinishedOK",
    "MsgFinishedWithErrors",
    "MsgFinishedNotInstalled",
    "MsgUnknownVersion",
    "MsgAlreadyNewVersion",
    "TitleWelcome",
    "InfoWelcome",
    "TitleLicense",
    "TitleLicenseSmall",
    "TitleReleaseNotes",
    "TitleReleaseNotesSmall",
    "TitleSelectFolder",
    "TitleSelectFolderSmall",
    "TitleUpdating",
    "TitleUpdatingSmall",
    "TitleRestoring",
    "TitleRestoringSmall",
    "TitleAborted",
    "TitleAbortedSmall",
    "TitleCompleted",
    "TitleCompletedSmall",
    "TitleFailed",
    "TitleFailedSmall",
    "MsgFolderNotExist",
    "CaptionAbort",
    "CaptionClose",
    "CaptionBack",
    "CaptionNext",
    "CaptionCancel",
    "CaptionBrowse",
    "CaptionSelectFolder",
    "CaptionSelectNote",
    "CaptionAgree",
    "CaptionNotAgree",
    "CaptionDetails",
    "MsgExitPromt",
    "ErrOK",
    "ErrCorruptPatch",
    "ErrDescCorruptPatch",
    "ErrOldFileBad",
    "ErrDescOldFileBad",
    "ErrOldFileNotExist",
    "ErrDescOldFileNotExist",
    "ErrOldFileOpen",
    "ErrDescOldFileOpen",
    "ErrOldFileRead",
    "ErrDescOldFileRead",
    "ErrNewFileOpen",
    "ErrDescNewFileOpen",
    "ErrNewFileWrite",
    "ErrDescNewFileWrite",
    "ErrKeyFileBad",
    "ErrDescKeyFileBad",
    "ErrKeyFileNotExist",
    "ErrDescKeyFileNotExist",
    "ErrAlreadyPatched",
    "ErrBackupAlreadyExists",
    "ErrBackupAlreadyDeleted",
    "ErrFileAlreadyExists",
    "ErrFileAlreadyDeleted",
    "ErrCannotDelete",
    "ErrDescCannotDelete",
    "ErrOffendingFile",
    "StatusRecovering",
    "LogRecoveryBegin",
    "LogRecoveryDone",
    "LogRecoveryFailed",
    "LogAlreadyRunning",
    "MsgAlreadyRunning",
    "LogJournalFailed",
    "LogRestoreIncomplete",
    "TitleRestoreIncomplete",
    "TitleRestoreIncompleteSmall",
    "MsgRestoreIncomplete",
    "LogReplacingFile",
    "ErrPlaceIsFolder",
    "ErrPlaceNeedsFolder",
    "ErrPlaceNotWritable",
    "ErrPlaceProtected",
    "ErrPlaceInUse",
    "ErrPlaceOutside",
    "MsgInstallerDamaged",
    "LogDeletingBackupBegin",
    "MsgFolderEmpty",
    "MsgFolderIsFile",
    "MsgFolderNotFull",
    "LogNothingChanged",
    "MsgFolderNotWritable",
    "MsgLogFileAt",
    "LogCheckingNewBegin",
    "MsgFolderKeptBy",
    "ErrInUseBy",
    "MsgFolderNeedsRights",
};

// The optional messages' texts, from kFirstOptionalMessage on.
const char* const kBuiltIn[] = {
    "Putting back an interrupted update...",
    "An earlier update of this folder was interrupted. Putting back its files from %s:",
    "The interrupted update was undone.",
    "The interrupted update could not be undone. The copies of your files are kept in %s.",
    "Another update of this folder is running. Nothing was changed.",
    "Another update of %s is running in this folder. Nothing was changed.",
    "The update could not record its progress in %s. Nothing was changed.",
    "The update was stopped, but some files could not be put back. Their copies are kept in %s.",
    "Update Stopped, Files Not Put Back",
    "Copies of the files not put back are in %s.",
    "The update was not installed, and some files could not be put back. Their copies are kept "
    "in %s.",
    "Replacing ",
    "A folder stands where this file goes.",
    "A file stands where the folder of this file goes.",
    "You may not change this file or its folder.",
    "The file or its folder is protected against changes (immutable or read-only).",
    "The file is in use by another program. Please close it, then try again.",
    "The name of this file, or a link on its way, leads outside the application's folder.",
    "The installer file is damaged or incomplete. Please download it again.",
    "Removing the backup copies:",
    "Please enter the folder where %s is installed.",
    "\"%s\" is a file, not a folder. Please enter the folder where %s is installed.",
    "\"%s\" is not a full path. Please enter the whole path of the folder where %s is "
    "installed.",
    "Nothing was changed in %s.",
    "You may not make changes in the folder %s. Nothing was changed.",
    "The log is in %s.",
    "Comparing the installed files with version %s:",
    "The folder %s cannot be removed: it holds files that are not part of the update, such as %s. "
    "Move them away, then try again, or ignore this to keep the folder.",
    "Open in: %s",
    "You may not change the files in %s: the update needs administrator rights there. Nothing "
    "was changed.",
};
// The check below stops the build when kBuiltIn has one text more or fewer than the optional
// messages; the place of each text within it is kept by hand.
constexpr int kFirstOptional = static_cast<int>(kFirstOptionalMessage);
static_assert(sizeof kBuiltIn / sizeof kBuiltIn[0] == kMessageCount - kFirstOptional,
              "one built-in text per optional message");

// The short message that a composed description carries in front of its text.
bool ComposedWith(Msg id, Msg* short_message) {
    // Each of the nine ErrDesc messages listed names its short Err message; every other id,
    // ErrDescCannotDelete included, returns false and leaves *short_message untouched.
    switch (id) {
        case Msg::ErrDescCorruptPatch:
            *short_message = Msg::ErrCorruptPatch;
            return true;
        case Msg::ErrDescOldFileBad:
            *short_message = Msg::ErrOldFileBad;
            return true;
        case Msg::ErrDescOldFileNotExist:
            *short_message = Msg::ErrOldFileNotExist;
            return true;
        case Msg::ErrDescOldFileOpen:
            *short_message = Msg::ErrOldFileOpen;
            return true;
        case Msg::ErrDescOldFileRead:
            *short_message = Msg::ErrOldFileRead;
            return true;
        case Msg::ErrDescNewFileOpen:
            *short_message = Msg::ErrNewFileOpen;
            return true;
        case Msg::ErrDescNewFileWrite:
            *short_message = Msg::ErrNewFileWrite;
            return true;
        case Msg::ErrDescKeyFileBad:
            *short_message = Msg::ErrKeyFileBad;
            return true;
        case Msg::ErrDescKeyFileNotExist:
            *short_message = Msg::ErrKeyFileNotExist;
            return true;
        default:
            return false;
    }
}

std::string Lowered(const char* key) {
    // Lowers A-Z only, as the lookup does: "ErrOK" becomes "errok".
    std::string s(key);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

const char* MessageKey(Msg id) {
    // The id's value is the index into kKeys, so the message of value 0 has the key
    // "PatchCorrupt".
    return kKeys[static_cast<int>(id)];
}

const char* BuiltInMessage(Msg id) {
    // Required messages, and any value outside the optional range, get an empty text; the first
    // optional message gets "Putting back an interrupted update...", the first entry of kBuiltIn.
    const int index = static_cast<int>(id);
    return index >= kFirstOptional && index < kMessageCount ? kBuiltIn[index - kFirstOptional] : "";
}

bool LoadMessages(const std::string& text, MessageCatalogue* catalogue) {
    // Every entry is assigned, so a second load replaces all the texts of the first.
    for (int i = 0; i < kMessageCount; ++i) {
        const Msg id = static_cast<Msg>(i);
        // The search matches inside other keys too: if "TitleLicenseSmall = ..." came before any
        // "TitleLicense" line, TitleLicense would take the small title's value.
        std::string value = ReadKeyValueWithLineBreaks(text, Lowered(kKeys[i]));
        // A required message whose key is absent or has an empty value stays empty.
        if (value.empty() && i >= kFirstOptional) value = kBuiltIn[i - kFirstOptional];
        // Read only when ComposedWith returns true, which is exactly when it sets it.
        Msg short_message;
        // Each short Err key precedes its ErrDesc key in kKeys, so the short text is already
        // loaded here: "Bad file" and "Its size differs" give "Bad file\r\nIts size differs".
        if (ComposedWith(id, &short_message)) value = (*catalogue)[short_message] + "\r\n" + value;
        catalogue->text[i] = std::move(value);
    }
    // Always true, whatever the text holds: an empty text leaves required messages empty and gives
    // every optional one its built-in text.
    return true;
}

MessageCatalogue& Messages() {
    // Made on first use and kept to the end of the process: a static object
    // of empty strings would be kilobytes of the installer's file.
    static MessageCatalogue& catalogue = *new MessageCatalogue;
    return catalogue;
}

bool LoadMessages(const std::string& text) {
    // Fills the process-wide catalogue that Message reads.
    return LoadMessages(text, &Messages());
}

const std::string& Message(Msg id) {
    return Messages()[id];
}

}  // namespace sp
