// The message catalogue. Every text that the program shows or logs,
// apart from a few fixed ones, comes from the package's "messages" entry: 103
// texts named by their keys, loaded once at start-up and never changed after.
// A key that the package lacks leaves its text empty. The texts added since
// (recovery of an interrupted update, a second update of one folder) are
// optional: the program carries them in English, and a package may give its own.
#pragma once

#include <string>

namespace sp {

// The messages, in the order in which they are loaded.
enum class Msg : int {
    PatchCorrupt,
    WindowTitle,
    GetPathFailed,
    PathNotExist,
    LogFailed,
    LogStarted,
    LogTargetFolder,
    LogAborted,
    LogFinishedOK,
    LogFinishedWithErrors,
    LogRunApplication,
    LogBackingUpBegin,
    LogUpdatingBegin,
    LogSimulatingBegin,
    LogAddingBegin,
    LogCheckingBegin,
    LogRestoringBegin,
    LogDeletingBeginFiles,
    LogDeletingBeginFolders,
    LogUnknownVersion,
    LogAlreadyNewVersion,
    LogBackingUpFile,
    LogUpdatingFile,
    LogSimulatingFile,
    LogAddingFile,
    LogCheckingFile,
    LogDeletingFile,
    LogDeletingFolder,
    LogRestoringFile,
    StatusCheckingFiles,
    StatusBackingupFiles,
    StatusSimulatingFiles,
    StatusPatchingFiles,
    StatusAddingFiles,
    StatusDeletingFiles,
    StatusDeletingFolders,
    StatusDeletingBackupFiles,
    StatusDeletingBackupFolders,
    StatusRestoringFiles,
    StatusFinished,
    MsgFinishedOK,
    MsgFinishedWithErrors,
    MsgFinishedNotInstalled,
    MsgUnknownVersion,
    MsgAlreadyNewVersion,
    TitleWelcome,
    InfoWelcome,
    TitleLicense,
    TitleLicenseSmall,
    TitleReleaseNotes,
    TitleReleaseNotesSmall,
    TitleSelectFolder,
    TitleSelectFolderSmall,
    TitleUpdating,
    TitleUpdatingSmall,
    TitleRestoring,
    TitleRestoringSmall,
    TitleAborted,
    TitleAbortedSmall,
    TitleCompleted,
    TitleCompletedSmall,
    TitleFailed,
    TitleFailedSmall,
    MsgFolderNotExist,
    CaptionAbort,
    CaptionClose,
    CaptionBack,
    CaptionNext,
    CaptionCancel,
    CaptionBrowse,
    CaptionSelectFolder,
    CaptionSelectNote,
    CaptionAgree,
    CaptionNotAgree,
    CaptionDetails,
    MsgExitPromt,
    ErrOK,
    ErrCorruptPatch,
    ErrDescCorruptPatch,
    ErrOldFileBad,
    ErrDescOldFileBad,
    ErrOldFileNotExist,
    ErrDescOldFileNotExist,
    ErrOldFileOpen,
    ErrDescOldFileOpen,
    ErrOldFileRead,
    ErrDescOldFileRead,
    ErrNewFileOpen,
    ErrDescNewFileOpen,
    ErrNewFileWrite,
    ErrDescNewFileWrite,
    ErrKeyFileBad,
    ErrDescKeyFileBad,
    ErrKeyFileNotExist,
    ErrDescKeyFileNotExist,
    ErrAlreadyPatched,
    ErrBackupAlreadyExists,
    ErrBackupAlreadyDeleted,
    ErrFileAlreadyExists,
    ErrFileAlreadyDeleted,
    ErrCannotDelete,
    ErrDescCannotDelete,
    ErrOffendingFile,
    // Optional, built in.
    StatusRecovering,
    LogRecoveryBegin,
    LogRecoveryDone,
    LogRecoveryFailed,
    LogAlreadyRunning,
    MsgAlreadyRunning,
    LogJournalFailed,
    LogRestoreIncomplete,
    TitleRestoreIncomplete,
    TitleRestoreIncompleteSmall,
    MsgRestoreIncomplete,
    LogReplacingFile,
    ErrPlaceIsFolder,
    ErrPlaceNeedsFolder,
    ErrPlaceNotWritable,
    ErrPlaceProtected,
    ErrPlaceInUse,
    ErrPlaceOutside,
    MsgInstallerDamaged,
    LogDeletingBackupBegin,
    MsgFolderEmpty,
    MsgFolderIsFile,
    MsgFolderNotFull,
    LogNothingChanged,
    MsgFolderNotWritable,
    MsgLogFileAt,
    LogCheckingNewBegin,
    MsgFolderKeptBy,
    ErrInUseBy,
    MsgFolderNeedsRights,
    kCount
};

// The first of the optional messages.
constexpr Msg kFirstOptionalMessage = Msg::StatusRecovering;

constexpr int kMessageCount = static_cast<int>(Msg::kCount);

// The key of a message as packages spell it (looked up ignoring letter case).
const char* MessageKey(Msg id);

// The built-in English text of an optional message (one line); empty for the
// others.
const char* BuiltInMessage(Msg id);

// The texts of one catalogue.
struct MessageCatalogue {
    std::string text[kMessageCount];
    const std::string& operator[](Msg id) const { return text[static_cast<int>(id)]; }
};

// Fills `catalogue` from the text of the "messages" entry: every key is looked
// up (with "\n" turned into CR LF) in the order of Msg; the nine composed
// descriptions (ErrDescCorruptPatch ... ErrDescKeyFileNotExist) are stored as
// their short message + CR LF + their own text; an optional message that the
// text lacks (or leaves empty) gets its built-in English text. Always returns
// true.
bool LoadMessages(const std::string& text, MessageCatalogue* catalogue);

// The process-wide catalogue, filled once by start-up.
MessageCatalogue& Messages();
// Loads the process-wide catalogue.
bool LoadMessages(const std::string& text);
// A text of the process-wide catalogue.
const std::string& Message(Msg id);

}  // namespace sp
